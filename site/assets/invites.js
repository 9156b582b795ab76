// The panel's list of alliance invitations addressed to the player, from the news route, so an
// invitation is seen and answered wherever the player stands: «Принять» walks to the inviter's
// camp (an alliance is offered near it) and answers there; «Отклонить» puts it away on this page.
import { byId, el, fill, show } from './dom.js';
import { openInvites } from './events.js';
import { app } from './state.js';
import { ally } from './tasks.js';

/** Invitations turned down, per login, kept by the browser. */
function declinedKey() {
  return `orvane.declined.${app.state?.login ?? ''}`;
}

/** @returns {Set<string>} */
function declined() {
  try {
    const v = JSON.parse(localStorage.getItem(declinedKey()) ?? '[]');
    return new Set(Array.isArray(v) ? v.map(String) : []);
  } catch {
    return new Set();
  }
}

/** @param {string} login */
function decline(login) {
  const set = declined();
  set.add(login);
  try {
    localStorage.setItem(declinedKey(), JSON.stringify([...set]));
  } catch {
    // a full storage shows the invitation again next time
  }
  renderInvites();
}

let shownSig = '';

export function renderInvites() {
  const s = app.state;
  if (!s) return;
  const list = openInvites(app.relations, declined());
  const sig = JSON.stringify([list, s.login]);
  if (sig === shownSig) return;
  shownSig = sig;
  show(byId('invites-box'), list.length > 0);
  fill(byId('invites'), ...list.map((r) =>
    el('li', { 'data-login': r.login },
      `${r.name} приглашает вас в союз `,
      el('button', { type: 'button', class: 'small', onclick: () => ally(r.login, true, r.camp) }, 'Принять'), ' ',
      el('button', { type: 'button', class: 'small secondary', onclick: () => decline(r.login) }, 'Отклонить'))));
}

export function resetInvites() {
  shownSig = '';
  app.relations = [];
}
