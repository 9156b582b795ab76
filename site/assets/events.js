// What happened to the player, in words. Between two snapshots: a hit, a knock-out, a raid, a
// message, a store gone full or food running out are visible as differences of health, coins,
// position, the invader and the lists. What the snapshot does not carry comes from the per-player
// news route: invitations addressed to the player (wherever they stand), the server's waits, and
// what others did to them (an alliance made or ended, a duel's winner, who took their offer, an
// administrator's gift, a pause and a resume). Pure functions, no page access.
import { haveRules, rules } from './rules.js';
import { ITEMS, ROLES, say } from './texts.js';

/** @typedef {{text: string, bad: boolean}} GameEvent */
/**
 * @typedef {object} Context what the page knows beyond the two snapshots
 * @property {string} [kind] the kind of the action whose answer `next` is ('' for a poll)
 */

/** Actions whose own notice tells the player about their health or coins. */
const TOLD = new Set(['eat', 'rest', 'frontier']);
/** Food the camp should not fall below: the page warns when it does. */
export const LOW_FOOD = 4;
/** An invader strikes the player from closer than 2.4; a duel hit comes from at most 2.8. */
const STRIKE_REACH = 3.2;

/** @param {number} n */
export function coinsText(n) {
  const t = n % 100, u = n % 10;
  const word = t >= 11 && t <= 14 ? 'монет' : u === 1 ? 'монета' : u >= 2 && u <= 4 ? 'монеты' : 'монет';
  return `${n} ${word}`;
}

/** @param {any} a @param {any} b */
function far(a, b) {
  return Math.hypot(a.x - b.x, a.z - b.z);
}

/** Who was close enough to have struck the player in `s`, as a phrase, or ''. @param {any} s */
function striker(s) {
  if (s.enemy && s.cave.x === 0 && s.cave.z === 0 && far(s, s.enemy) < STRIKE_REACH) return 'лазутчик';
  const duellist = (s.players ?? []).find((/** @type {any} */ p) => p.pvp && far(s, p) < STRIKE_REACH);
  return duellist ? `игрок ${duellist.name}` : '';
}

/** @param {any} item */
function itemName(item) {
  return say(ITEMS, item).toLowerCase();
}

/**
 * A good the camp cannot take more of: a carrier waits at the store with it, or it stands at the
 * ceiling. @param {any} s @returns {string[]}
 */
export function fullGoods(s) {
  return Object.keys(ITEMS).filter((g) => {
    const have = s.stock[g] ?? 0;
    if (g === 'coins') return false;
    if (have >= s.capacity) return true;
    return s.units.some((/** @type {any} */ u) => u.task === 'returning' && u.cargo === g && have + u.amount > s.capacity);
  });
}

/**
 * The events between `prev` and `next`, oldest cause first.
 * @param {any} prev the previous snapshot, null for the first
 * @param {any} next @param {Context} [ctx]
 * @returns {GameEvent[]}
 */
export function snapshotEvents(prev, next, ctx = {}) {
  if (!prev || prev.login !== next.login) return [];
  /** @type {GameEvent[]} */
  const out = [];
  const kind = ctx.kind ?? '';
  const coinsLost = (prev.stock.coins ?? 0) - (next.stock.coins ?? 0);

  // A knock-out sends the player to the camp centre with full health and up to three coins fewer.
  const atCamp = next.x === next.camp.x && next.z === next.camp.z && next.cave.x === 0 && next.cave.z === 0;
  const knockedOut = !TOLD.has(kind) && atCamp && next.hp === 100 && prev.hp < 100
    && coinsLost === Math.min(3, prev.stock.coins ?? 0);
  if (knockedOut) {
    const who = striker(prev) || (prev.enemy && !next.enemy ? 'лазутчик' : '');
    out.push({
      text: `${who ? `Вас сбил с ног ${who}` : 'Вас сбили с ног'}. Вы очнулись в лагере, потеряно: ${coinsText(coinsLost)}.`,
      bad: true,
    });
  } else if (next.hp < prev.hp && !TOLD.has(kind)) {
    const who = striker(next) || striker(prev);
    const lost = prev.hp - next.hp;
    const head = who === 'лазутчик' ? 'Лазутчик ударил вас' : who ? `Вас ударил ${who}` : 'Вы ранены';
    out.push({ text: `${head}: −${lost} здоровья, осталось ${next.hp}.`, bad: true });
  }

  if (!prev.enemy && next.enemy && kind !== 'alert') {
    out.push({ text: 'Набег! Лазутчик идёт к лагерю: он бьёт вас и крадёт еду.', bad: true });
  } else if (prev.enemy && !next.enemy && kind !== 'defend') {
    const gained = (next.stock.coins ?? 0) - (prev.stock.coins ?? 0);
    const how = knockedOut ? 'Набег окончен: лазутчик ушёл' : gained > 0 ? `Отряд отбил набег: +${coinsText(gained)}` : 'Набег окончен';
    const rest = haveRules() ? ` Следующий — не раньше чем через ${rules().cooldowns.campRaid} с.` : '';
    out.push({ text: `${how}.${rest}`, bad: knockedOut });
  }

  prev.units.forEach((/** @type {any} */ u, /** @type {number} */ i) => {
    const v = next.units[i];
    if (!v || v.name !== u.name) return;
    const who = `${v.name} (${say(ROLES, v.role).toLowerCase()})`;
    if (u.hp > 0 && v.hp <= 0) out.push({ text: `Лазутчик ранил: ${who}. Вернётся в лагерь через 14 с.`, bad: true });
    else if (u.hp <= 0 && v.hp > 0) out.push({ text: `${who} снова в строю.`, bad: false });
  });

  for (const m of newMessages(prev.messages, next.messages)) out.push({ text: `Сообщение администрации: ${m.text}`, bad: false });

  const food = (/** @type {any} */ x) => x.stock.food ?? 0;
  if (food(next) < LOW_FOOD && food(prev) >= LOW_FOOD && next.units.length) {
    out.push({ text: foodText(next), bad: true });
  }

  const wasFull = new Set(fullGoods(prev));
  for (const g of fullGoods(next)) {
    if (wasFull.has(g)) continue;
    out.push({ text: fullText(next, g), bad: true });
  }
  return out;
}

/**
 * What already stands when a session begins and the player should know: food running out and a
 * store that cannot take more.
 * @param {any} s the first snapshot of a session
 * @returns {GameEvent[]}
 */
export function openingEvents(s) {
  /** @type {GameEvent[]} */
  const out = [];
  if ((s.stock.food ?? 0) < LOW_FOOD && s.units.length) out.push({ text: foodText(s), bad: true });
  for (const g of fullGoods(s)) out.push({ text: fullText(s, g), bad: true });
  return out;
}

/** @param {any} s */
function foodText(s) {
  return `Еда кончается: осталось ${s.stock.food ?? 0}. Без еды работники голодают и встают. Поставьте работника «Собирать еду», готовьте на кухне или купите еду на заставе.`;
}

/** @param {any} s @param {string} g */
function fullText(s, g) {
  return `Склад полон: ${itemName(g)} ${s.stock[g] ?? 0} из ${s.capacity}. Работники ждут у склада — потратьте запас или постройте ещё склад${haveRules() ? ` (+${rules().capacity.perStore})` : ''}.`;
}

/**
 * Messages of `next` that `prev` did not hold; the list keeps only the newest 30, so the newest
 * message of `prev` is looked up instead of comparing lengths.
 * @param {any[]} prev @param {any[]} next
 */
export function newMessages(prev, next) {
  if (!prev.length) return next;
  const last = prev[prev.length - 1];
  for (let i = next.length - 1; i >= 0; i--) {
    if (next[i].at === last.at && next[i].text === last.text) return next.slice(i + 1);
  }
  return next.filter((m) => m.at >= last.at);
}

// The news route.

/**
 * The words for one event of the feed, or null for one the page does not tell (a kind of a newer
 * server, or one the snapshot already tells).
 * @param {any} e @returns {GameEvent | null}
 */
export function eventText(e) {
  const who = e.name || e.who || '';
  switch (e.kind) {
    case 'invited': return { text: `${who} приглашает вас в союз. Ответьте в разделе «Приглашения».`, bad: false };
    case 'inviteWithdrawn': return { text: `${who} отозвал приглашение в союз.`, bad: false };
    case 'allianceMade': return { text: `${who} принял ваш союз: вы союзники.`, bad: false };
    case 'allianceEnded': return { text: `${who} разорвал союз с вами.`, bad: true };
    case 'duelLost': return { text: `Дуэль проиграна: вас победил ${who}.`, bad: true };
    case 'duelWon': return { text: `Дуэль выиграна: ${who} отступил в лагерь.`, bad: false };
    case 'offerTaken':
      return {
        text: `${who} принял ваше предложение: вы получили ${e.price} ${itemName(e.want)} за ${e.amount} ${itemName(e.item)}.`,
        bad: false,
      };
    case 'gift': return { text: `Администратор выдал вам: ${itemName(e.item)} × ${e.amount}.`, bad: false };
    case 'passwordReset': return { text: 'Администратор сменил пароль вашего аккаунта.', bad: true };
    case 'unblocked': return { text: 'Администратор снова открыл вам сетевую игру.', bad: false };
    case 'unbanned': return { text: 'Администратор снял блокировку аккаунта.', bad: false };
    case 'paused': return { text: 'Игра была приостановлена администратором.', bad: true };
    case 'resumed': return { text: 'Игра снова открыта.', bad: false };
    // The message itself arrives with the snapshot and is told from there.
    default: return null;
  }
}

/**
 * The invitations waiting for the player's answer: players who invite them and whom they have
 * not answered, leaving out those the player turned down on this page.
 * @param {any[]} relations the news route's list @param {Set<string>} declined
 */
export function openInvites(relations, declined) {
  return relations.filter((r) => r.relation === 'incoming' && !declined.has(r.login));
}
