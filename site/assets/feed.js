// The event list in the panel and the short toasts over the map. Answers to the player's own
// actions go to the list; things that happen to the player go to both, since the panel may be
// scrolled away or, on a phone, below the map.
//
// And what this tab remembers of a player's play beyond one page life: the walk in progress and
// the event list. A reload, or a new login after the server was restarted, picks them up again.
// Kept in the tab's session storage under the player's login, so another account never sees them.
import { byId, el, fill } from './dom.js';

const LIST_MAX = 12;
const TOASTS_MAX = 3;
const TOAST_MS = 5000;
/** A toast is a glance; the whole text stays in the list. */
const TOAST_CHARS = 160;

/** @param {string} text @param {boolean} bad */
export function addNotice(text, bad) {
  const list = byId('notices');
  list.prepend(el('li', { class: bad ? 'bad' : 'good' }, text));
  while (list.children.length > LIST_MAX) list.lastElementChild?.remove();
  keepFeed(owner);
}

/** Whose events the list holds: the tab keeps them for that login. */
let owner = '';

/** Starts the list of a session: the events this tab kept for the login come back. @param {string} login */
export function openFeed(login) {
  clearFeed();
  owner = login;
  restoreFeed(login);
}

/** Shows a toast over the map and keeps the event in the list. @param {string} text @param {boolean} bad */
export function report(text, bad) {
  addNotice(text, bad);
  const box = byId('toasts');
  const chars = [...text];
  const short = chars.length > TOAST_CHARS ? `${chars.slice(0, TOAST_CHARS - 1).join('')}…` : text;
  const toast = el('p', { class: `toast ${bad ? 'bad' : 'good'}`, role: 'status' }, short);
  box.append(toast);
  while (box.children.length > TOASTS_MAX) box.firstElementChild?.remove();
  setTimeout(() => toast.remove(), TOAST_MS);
}

export function clearFeed() {
  fill(byId('notices'));
  fill(byId('toasts'));
}

// The tab's memory.

const WALK_KEY = 'orvane.walk';
const FEED_KEY = 'orvane.feed';

/** @typedef {{x: number, z: number, cave: {x: number, z: number}}} Walk the goal, and the cave it lies in ((0, 0): the surface) */

/** @param {string} key @returns {any} */
function read(key) {
  try {
    return JSON.parse(sessionStorage.getItem(key) ?? 'null');
  } catch {
    return null;
  }
}

/** @param {string} key @param {unknown} value */
function write(key, value) {
  try {
    if (value === null) sessionStorage.removeItem(key);
    else sessionStorage.setItem(key, JSON.stringify(value));
  } catch {
    // storage full or switched off: the page works on without the memory
  }
}

let walkText = '';

/** Remembers the walk in progress of a player; null when there is none. @param {string} login @param {Walk | null} walk */
export function keepWalk(login, walk) {
  const value = walk ? { login, x: walk.x, z: walk.z, cave: walk.cave } : null;
  const text = JSON.stringify(value);
  if (text === walkText) return;
  walkText = text;
  write(WALK_KEY, value);
}

/** The remembered walk of a player, or null. @param {string} login @returns {Walk | null} */
export function storedWalk(login) {
  const w = read(WALK_KEY);
  if (!w || w.login !== login || typeof w.x !== 'number' || typeof w.z !== 'number') return null;
  const cave = { x: Number(w.cave?.x) || 0, z: Number(w.cave?.z) || 0 };
  return { x: w.x, z: w.z, cave };
}

/** Remembers the event list as it stands. @param {string} login */
export function keepFeed(login) {
  if (!login) return;
  const items = [...byId('notices').children].map((li) => ({ text: li.textContent ?? '', bad: li.classList.contains('bad') }));
  write(FEED_KEY, { login, items });
}

/** Puts a player's remembered events back into the list; true when there were any. @param {string} login */
export function restoreFeed(login) {
  const f = read(FEED_KEY);
  if (!f || f.login !== login || !Array.isArray(f.items) || !f.items.length) return false;
  byId('notices').replaceChildren(...f.items.map((/** @type {any} */ i) => el('li', { class: i.bad ? 'bad' : 'good' }, String(i.text))));
  return true;
}

/** Forgets everything remembered (an explicit logout). */
export function forgetPlay() {
  walkText = '';
  write(WALK_KEY, null);
  write(FEED_KEY, null);
}
