// The event list in the panel and the short toasts over the map. Answers to the player's own
// actions go to the list; things that happen to the player go to both, since the panel may be
// scrolled away or, on a phone, below the map.
import { byId, el, fill } from './dom.js';
import { keepFeed, restoreFeed } from './memory.js';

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
