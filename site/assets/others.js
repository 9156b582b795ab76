// Other players and their camps. The snapshot shows only those near the player, so the page
// remembers every camp and name it has seen (per world, in the browser) to list them with
// distance and direction, and to name the sellers on the market board.
import { byId, el, fill } from './dom.js';
import { RELATIONS, say } from './texts.js';

/** @typedef {{login: string, name: string, x: number, z: number}} KnownCamp */

let worldKey = '';
/** @type {Map<string, KnownCamp>} */
let camps = new Map();
/** @type {Map<string, string>} login → shown name */
const names = new Map();
let savedSig = '';

/** @param {number} seed */
function load(seed) {
  worldKey = `orvane.camps.${seed}`;
  camps = new Map();
  try {
    const list = JSON.parse(localStorage.getItem(worldKey) ?? '[]');
    if (Array.isArray(list)) {
      for (const c of list) {
        if (c && typeof c.login === 'string' && Number.isFinite(c.x) && Number.isFinite(c.z)) {
          camps.set(c.login, { login: c.login, name: String(c.name ?? c.login), x: c.x, z: c.z });
          names.set(c.login, String(c.name ?? c.login));
        }
      }
    }
  } catch {
    // a damaged entry is forgotten
  }
  savedSig = '';
}

/** Takes note of the names and camps a snapshot shows. @param {any} s */
export function remember(s) {
  if (worldKey !== `orvane.camps.${s.seed}`) load(s.seed);
  names.set(s.login, s.name);
  for (const p of s.players) names.set(p.login, p.name);
  for (const c of s.camps) {
    names.set(c.login, c.name);
    camps.set(c.login, { login: c.login, name: c.name, x: c.camp.x, z: c.camp.z });
  }
  const sig = [...camps.values()].map((c) => `${c.login}:${c.name}:${c.x}:${c.z}`).join('|');
  if (sig !== savedSig) {
    savedSig = sig;
    try {
      localStorage.setItem(worldKey, JSON.stringify([...camps.values()]));
    } catch {
      // a full storage only loses the memory of far camps
    }
  }
}

/** The name to show for a login: the player's own spelling when seen, else the login. @param {string} login */
export function nameOf(login) {
  return names.get(login) ?? login;
}

/** Camps seen so far, other than the player's own. */
export function knownCamps() {
  return [...camps.values()];
}

const ARROWS = ['→', '↘', '↓', '↙', '←', '↖', '↑', '↗'];

/**
 * An arrow pointing from one point to another as the map shows them (x to the right, z down).
 * @param {number} dx @param {number} dz
 */
export function arrow(dx, dz) {
  if (Math.hypot(dx, dz) < 0.5) return '•';
  const a = Math.atan2(dz, dx);
  return ARROWS[((Math.round(a / (Math.PI / 4)) % 8) + 8) % 8];
}

/** @param {number} d */
function distText(d) {
  return d < 1000 ? `${Math.round(d)} м` : `${(d / 1000).toFixed(1)} км`;
}

/**
 * @typedef {object} OthersActions
 * @property {(login: string) => void} strike
 * @property {(login: string, enabled: boolean, camp: {x: number, z: number}) => void} ally
 * @property {(label: string, to: {x: number, z: number}) => void} walk
 */

let shownSig = '';

/** The list of players in sight and camps known, with distance, direction and a walk there. @param {any} s @param {OthersActions} act */
export function renderOthers(s, act) {
  const here = { x: s.x, z: s.z };
  const onSurface = s.cave.x === 0 && s.cave.z === 0;
  const near = new Map(s.camps.map((/** @type {any} */ c) => [c.login, c]));
  const far = knownCamps().filter((c) => !near.has(c.login) && c.login !== s.login)
    .map((c) => ({ c, d: Math.hypot(c.x - here.x, c.z - here.z) }))
    .sort((a, b) => a.d - b.d).slice(0, 12);
  const bearing = (/** @type {number} */ x, /** @type {number} */ z) => `${arrow(x - here.x, z - here.z)} ${distText(Math.hypot(x - here.x, z - here.z))}`;
  const sig = JSON.stringify([
    s.players.map((/** @type {any} */ p) => [p.login, p.name, p.pvp, bearing(p.x, p.z)]),
    s.camps.map((/** @type {any} */ c) => [c.login, c.name, c.relation, bearing(c.camp.x, c.camp.z)]),
    far.map(({ c }) => [c.login, bearing(c.x, c.z)]), onSurface,
  ]);
  if (sig === shownSig) return;
  shownSig = sig;
  const small = (/** @type {string} */ text, /** @type {() => void} */ fn) => el('button', { type: 'button', class: 'small', onclick: fn }, text);
  fill(byId('players'), ...s.players.map((/** @type {any} */ p) =>
    el('li', { 'data-login': p.login },
      el('span', { class: 'bearing' }, bearing(p.x, p.z)), ' ', `${p.name}${p.pvp ? ' ⚔' : ''}`, ' ',
      small('Идти', () => act.walk(`Идём к игроку ${p.name}`, { x: p.x, z: p.z })),
      p.pvp && s.pvp ? small('Ударить', () => act.strike(p.login)) : null)));
  fill(byId('camps'),
    ...s.camps.map((/** @type {any} */ c) =>
      el('li', { class: `rel-${c.relation || 'none'}`, 'data-login': c.login },
        el('span', { class: 'bearing' }, bearing(c.camp.x, c.camp.z)), ' ', `Лагерь ${c.name}: ${say(RELATIONS, c.relation)}`, ' ',
        c.relation === 'invite' || c.relation === 'ally'
          ? small('Отозвать', () => act.ally(c.login, false, c.camp))
          : small(c.relation === 'incoming' ? 'Принять союз' : 'Союз', () => act.ally(c.login, true, c.camp)))),
    ...far.map(({ c }) =>
      el('li', { class: 'far', 'data-login': c.login },
        el('span', { class: 'bearing' }, bearing(c.x, c.z)), ' ', `Лагерь ${c.name}`, ' ',
        small('Идти', () => act.walk(`Идём к лагерю ${c.name}`, { x: c.x, z: c.z })))));
  const empty = !s.players.length && !s.camps.length && !far.length;
  byId('others-empty').textContent = empty
    ? (onSurface ? 'Никого не видно. Другие игроки и лагеря появятся здесь, когда окажутся рядом.' : 'В пещере видны только игроки той же пещеры.')
    : '';
}

export function resetOthersView() {
  shownSig = '';
}
