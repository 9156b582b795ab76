// The player directory (GET /api/players): every player's camp, level, presence and relation,
// wherever they are. It marks every camp on the world overview and lets the player find anyone
// by name and walk there, beyond the snapshot's sight.
import { call } from './api.js';
import { offline } from './connection.js';
import { byId, el, fill } from './dom.js';
import { addNotice } from './feed.js';
import { arrow } from './others.js';
import { app, requestDraw, surface } from './state.js';
import { RELATIONS, say } from './texts.js';

/** @typedef {{login: string, name: string, level: number, online: boolean, x: number, z: number, relation: string}} Listed */

/** How often the directory is asked again while the game runs (it changes slowly). */
const REFRESH_MS = 15000;
/** Rows shown in the list at once. */
const SHOWN = 12;

/** @type {Listed[]} */
let listed = [];
let fetchedAt = -Infinity;
let fetchedFor = '';
let asking = false;
/** @type {(label: string, to: {x: number, z: number}) => void} */
let walk = () => {};

/**
 * The rows of an answer as objects; a row that does not read as a player is skipped.
 * @param {any} answer @returns {Listed[]}
 */
export function readDirectory(answer) {
  const cols = Array.isArray(answer?.columns) ? answer.columns : [];
  const at = (/** @type {string} */ name) => cols.indexOf(name);
  const [login, name, level, online, x, z, relation] = ['login', 'name', 'level', 'online', 'x', 'z', 'relation'].map(at);
  /** @type {Listed[]} */
  const out = [];
  for (const row of Array.isArray(answer?.players) ? answer.players : []) {
    if (!Array.isArray(row) || typeof row[login] !== 'string' || !Number.isFinite(row[x]) || !Number.isFinite(row[z])) continue;
    out.push({
      login: row[login], name: String(row[name] ?? row[login]), level: Number(row[level]) || 1,
      online: row[online] === true, x: row[x], z: row[z], relation: String(row[relation] ?? ''),
    });
  }
  return out;
}

/** Every camp the directory lists (players other than the reader). */
export function directoryCamps() {
  return listed;
}

/**
 * The camps to mark on the overview: the directory's, and those remembered from snapshots that it
 * does not (yet) hold, with what is known of each.
 * @param {{login: string, name: string, x: number, z: number}[]} known
 * @returns {{login: string, name: string, x: number, z: number, relation?: string, online?: boolean}[]}
 */
export function campsToMark(known) {
  const seen = new Set(listed.map((c) => c.login));
  return [...listed, ...known.filter((c) => !seen.has(c.login))];
}

/** Asks the directory when it is due (or at once when forced). @param {boolean} [force] */
export async function refreshDirectory(force = false) {
  if (asking || !app.running || !app.token || offline()) return;
  const now = performance.now();
  if (!force && fetchedFor === app.token && now - fetchedAt < REFRESH_MS) return;
  asking = true;
  const token = app.token;
  try {
    const answer = await call('/api/players', { method: 'GET', token });
    if (token !== app.token) return;
    listed = readDirectory(answer);
    fetchedAt = performance.now();
    fetchedFor = token;
    renderDirectory();
    requestDraw();
  } catch {
    // the next turn asks again; the game's own poll reports a lost server or session
    fetchedAt = performance.now();
  } finally {
    asking = false;
  }
}

/** @param {number} d */
function distText(d) {
  return d < 1000 ? `${Math.round(d)} м` : `${(d / 1000).toFixed(1)} км`;
}

/** The list under the search field: matches of the typed name, nearest first. */
export function renderDirectory() {
  const s = app.state;
  if (!s) return;
  const query = /** @type {HTMLInputElement} */ (byId('dir-search')).value.trim().toLocaleLowerCase('ru');
  const here = { x: s.x, z: s.z };
  const rows = listed
    .filter((c) => !query || c.name.toLocaleLowerCase('ru').includes(query) || c.login.includes(query))
    .map((c) => ({ c, d: Math.hypot(c.x - here.x, c.z - here.z) }))
    .sort((a, b) => Number(b.c.online) - Number(a.c.online) || a.d - b.d);
  fill(byId('dir-results'), ...rows.slice(0, SHOWN).map(({ c, d }) =>
    el('li', { class: `rel-${c.relation || 'none'}`, 'data-login': c.login },
      el('span', { class: 'bearing' }, `${arrow(c.x - here.x, c.z - here.z)} ${distText(d)}`), ' ',
      el('span', { class: c.online ? 'online-dot' : 'offline-dot', title: c.online ? 'в сети' : 'не в сети' }, c.online ? '●' : '○'), ' ',
      `${c.name} · ур. ${c.level}`, c.relation ? ` · ${say(RELATIONS, c.relation)}` : '', ' ',
      el('button', {
        type: 'button', class: 'small', 'aria-label': `Идти к лагерю ${c.name}`,
        onclick: () => {
          if (!app.state || app.paused) return;
          if (!surface()) return addNotice('Сначала выйдите из пещеры', true);
          walk(`Идём к лагерю ${c.name}`, { x: c.x, z: c.z });
        },
      }, 'Идти'))));
  const total = listed.length;
  byId('dir-count').textContent = !total ? 'Других игроков пока нет.'
    : rows.length > SHOWN ? `Показаны ${SHOWN} из ${rows.length}: уточните имя.`
      : query && !rows.length ? 'Никого с таким именем.' : '';
}

/**
 * Wires the search field and starts the calm refresh.
 * @param {(label: string, to: {x: number, z: number}) => void} walkFar walks there in legs
 */
export function wireDirectory(walkFar) {
  walk = walkFar;
  const input = byId('dir-search');
  input.addEventListener('input', () => renderDirectory());
  input.addEventListener('focus', () => void refreshDirectory());
  window.setInterval(() => {
    if (!document.hidden) void refreshDirectory();
  }, 2000);
}

/** Forgets the list of an earlier session. */
export function resetDirectory() {
  listed = [];
  fetchedAt = -Infinity;
  fetchedFor = '';
}
