// Russian names for the words the server speaks in (item kinds, buildings, roles, jobs, tasks).
// Unknown words are shown as they come, so a newer server never leaves a blank.

/** @type {Record<string, string>} */
export const ITEMS = {
  wood: 'Древесина', stone: 'Камень', food: 'Еда', coins: 'Монеты',
  iron: 'Железная руда', copper: 'Медная руда', metal: 'Металл',
};
/** Item kinds in the order the panel lists them; goods are the ones that can be traded and granted. */
export const GOODS = ['wood', 'stone', 'food', 'coins', 'iron', 'copper', 'metal'];

/** @type {Record<string, string>} */
export const BUILDINGS = {
  tent: 'Палатка', fire: 'Костёр', cook: 'Кухня', tower: 'Вышка',
  store: 'Склад', barracks: 'Казарма', forge: 'Кузница',
};

/** Building costs, as the server's blueprints. */
/** @type {Record<string, Record<string, number>>} */
export const BLUEPRINTS = {
  tent: { wood: 14, food: 3 },
  fire: { wood: 6, stone: 10 },
  cook: { wood: 15, stone: 12 },
  tower: { wood: 24, stone: 18 },
  store: { wood: 20, stone: 10 },
  barracks: { wood: 24, stone: 12 },
  forge: { wood: 16, stone: 20 },
};

/** @type {Record<string, string>} */
export const ROLES = { worker: 'Работник', guard: 'Страж', soldier: 'Боец' };
/** Recruiting prices: coins by role, plus 2 food for all and 1 metal for a soldier. */
/** @type {Record<string, number>} */
export const RECRUIT_COINS = { worker: 6, guard: 9, soldier: 13 };

/** @type {Record<string, string>} */
export const JOBS = {
  idle: 'Отдых', gather: 'Рубить лес', mine: 'Добывать камень', forage: 'Собирать еду',
  cook: 'Готовить', patrol: 'Патруль', escort: 'Сопровождение',
};
/** @type {Record<string, string[]>} */
export const JOBS_BY_ROLE = {
  worker: ['idle', 'gather', 'mine', 'forage', 'cook'],
  guard: ['idle', 'patrol', 'escort'],
  soldier: ['idle', 'patrol', 'escort'],
};

/** @type {Record<string, string>} */
export const TASKS = {
  rest: 'отдыхает', going: 'идёт', working: 'работает', returning: 'несёт груз', waiting: 'ждёт',
  hungry: 'голоден', fight: 'в бою', down: 'ранен', patrol: 'патруль', escort: 'сопровождает', idle: 'отдыхает',
};

/** @type {Record<string, string>} */
export const RESOURCES = { wood: 'Дерево', stone: 'Камень', food: 'Ягоды', cache: 'Тайник', iron: 'Железная жила', copper: 'Медная жила' };

/** @type {Record<string, string>} */
export const RELATIONS = { '': 'нет', invite: 'приглашён вами', incoming: 'приглашает вас', ally: 'союзник' };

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
