// Whether the server can be reached, and what the page shows while it cannot. An outage is told
// apart from an ended session: the page keeps the walk, shows a banner over the map and turns the
// action buttons off with the reason; clicks are not saved up for later. A refused token right
// after an outage means the server was restarted (sessions live in its memory), not that someone
// else took the account.
import { byId, show } from './dom.js';

/** Text of the disabled buttons' hint, and of an action refused by the page during an outage. */
export const OFFLINE_REFUSAL = 'Нет связи с сервером: действие не отправлено. Нажмите ещё раз, когда связь вернётся.';
/** An action that was on its way when the link broke: it may or may not have been carried out. */
export const UNKNOWN_OUTCOME = 'Связь оборвалась во время действия: неизвестно, выполнено ли оно. '
  + 'Повторно оно не отправляется — проверьте склад, когда связь вернётся.';
export const RESTART_TEXT = 'Сервер перезапускался, и вход сбросился. Войдите снова: путь и события вернутся.';
/** A refused token this long after an outage ended is taken for a restart of the server. */
const RESTART_WINDOW_MS = 60000;
/** Waits between tries while the server cannot be reached: growing, shuffled, capped. */
const RETRY_MS = [700, 1200, 2000, 3000];

/** Controls the page switches off while the server cannot be reached. */
const ACTION_CONTROLS = '.panel .buttons button, #units select, #players button, #camps button, #market button:not(#btn-market-close)';

export const link = {
  /** performance.now() of the first failed request of the outage in progress; null while the link is up. */
  downSince: /** @type {number | null} */ (null),
  /** performance.now() when the last outage ended; -Infinity when none did. */
  upAgain: -Infinity,
  /** Failed tries in a row. */
  tries: 0,
};

/** Whether the server cannot be reached now. */
export function offline() {
  return link.downSince !== null;
}

/** Whether the server was out of reach now or a short while ago. @param {number} now */
export function recentlyDown(now) {
  return offline() || now - link.upAgain < RESTART_WINDOW_MS;
}

/**
 * Books a request that found no server. Returns ms to wait before the next try.
 * @param {number} now
 */
export function lost(now) {
  if (link.downSince === null) {
    link.downSince = now;
    showOffline(true);
  }
  link.tries++;
  const base = RETRY_MS[Math.min(link.tries, RETRY_MS.length) - 1];
  return base * (0.75 + Math.random() / 2);
}

/** Books an answer from the server, of any status. @param {number} now */
export function reached(now) {
  link.tries = 0;
  if (link.downSince === null) return;
  link.downSince = null;
  link.upAgain = now;
  showOffline(false);
}

/** Forgets the link's history, for a new page session. */
export function resetLink() {
  link.downSince = null;
  link.upAgain = -Infinity;
  link.tries = 0;
  showOffline(false);
}

/** @param {boolean} down */
function showOffline(down) {
  show(byId('offline'), down);
  byId('game').classList.toggle('offline', down);
  for (const e of document.querySelectorAll(ACTION_CONTROLS)) {
    const c = /** @type {HTMLButtonElement | HTMLSelectElement} */ (e);
    if (down && !c.disabled) {
      c.disabled = true;
      c.dataset.offline = c.title;
      c.title = OFFLINE_REFUSAL;
    } else if (!down && c.dataset.offline !== undefined) {
      c.disabled = false;
      c.title = c.dataset.offline;
      delete c.dataset.offline;
    }
  }
}
