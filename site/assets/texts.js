// Russian names for the words the server speaks in (item kinds, buildings, roles, jobs, tasks).
// Unknown words are shown as they come, so a newer server never leaves a blank.

/** @type {Record<string, string>} */
export const ITEMS = {
  wood: 'Древесина', stone: 'Камень', food: 'Еда', coins: 'Монеты',
  iron: 'Железная руда', copper: 'Медная руда', metal: 'Металл',
};
/** The order the panel lists item kinds in; kinds the rules name beyond these follow. */
const ITEM_ORDER = ['wood', 'stone', 'food', 'coins', 'iron', 'copper', 'metal'];

/** The goods of the rules (what can be traded and granted), in the panel's order. @param {string[]} goods */
export function ordered(goods) {
  return [...ITEM_ORDER.filter((g) => goods.includes(g)), ...goods.filter((g) => !ITEM_ORDER.includes(g))];
}

/** What a short amount of an item is called: "не хватает 2 камня". @type {Record<string, string>} */
const LACKING = {
  wood: 'древесины', stone: 'камня', food: 'еды', iron: 'железной руды', copper: 'медной руды', metal: 'металла', ore: 'руды',
};

/** @param {number} n */
function coinsWord(n) {
  const t = n % 100, u = n % 10;
  return t >= 11 && t <= 14 ? 'монет' : u === 1 ? 'монеты' : 'монет';
}

/** "не хватает 1 древесины и 3 монет", or '' for nothing lacking. @param {Record<string, number>} lack */
export function shortText(lack) {
  const parts = Object.entries(lack).map(([item, n]) =>
    `${n} ${item === 'coins' ? coinsWord(n) : LACKING[item] ?? say(ITEMS, item).toLowerCase()}`);
  if (!parts.length) return '';
  const list = parts.length > 1 ? `${parts.slice(0, -1).join(', ')} и ${parts[parts.length - 1]}` : parts[0];
  return `не хватает ${list}`;
}

/** @type {Record<string, string>} */
export const BUILDINGS = {
  tent: 'Палатка', fire: 'Костёр', cook: 'Кухня', tower: 'Вышка',
  store: 'Склад', barracks: 'Казарма', forge: 'Кузница',
};

/** @type {Record<string, string>} */
export const ROLES = { worker: 'Работник', guard: 'Страж', soldier: 'Боец' };
/** @type {Record<string, string>} */
export const JOBS = {
  idle: 'Отдых', gather: 'Рубить лес', mine: 'Добывать камень', forage: 'Собирать еду',
  cook: 'Готовить', patrol: 'Патруль', escort: 'Сопровождение',
};
/** @type {Record<string, string>} */
export const TASKS = {
  rest: 'отдыхает', going: 'идёт', working: 'работает', returning: 'несёт груз', waiting: 'ждёт',
  hungry: 'голоден', fight: 'в бою', down: 'ранен', patrol: 'патруль', escort: 'сопровождает', idle: 'отдыхает',
};

/** @type {Record<string, string>} */
export const RESOURCES = { wood: 'Дерево', stone: 'Камень', food: 'Ягоды', cache: 'Тайник', iron: 'Железная жила', copper: 'Медная жила' };

/** @type {Record<string, string>} */
export const RELATIONS = { '': 'союза нет', invite: 'приглашён вами', incoming: 'приглашает вас', ally: 'союзник' };

/** Hits each resource kind needs, for the progress bar. */
/** @type {Record<string, number>} */
export const HITS = { wood: 3, stone: 2, iron: 3, copper: 3, cache: 1, food: 1 };

/** @param {Record<string, string>} table @param {string} word */
export function say(table, word) {
  return table[word] ?? word;
}

/** @param {Record<string, number>} cost */
export function costText(cost) {
  return Object.entries(cost).map(([item, n]) => `${n} ${say(ITEMS, item).toLowerCase()}`).join(', ');
}
