// The in-page question before what cannot be undone (demolish, trade, sortie; the administrator's
// block, ban, pause and network close). One dialog, made on first use, for the game and the admin
// page alike; the answer is a promise, and Esc or «Отмена» answer no.
import { el } from './dom.js';

/** @type {HTMLDialogElement | null} */
let dialog = null;
/** @type {((yes: boolean) => void) | null} */
let answer = null;

function make() {
  const d = /** @type {HTMLDialogElement} */ (el('dialog', { id: 'confirm', class: 'card', 'aria-labelledby': 'confirm-title' },
    el('h2', { id: 'confirm-title' }),
    el('p', { id: 'confirm-text' }),
    el('div', { class: 'row' },
      el('button', { type: 'button', id: 'confirm-yes' }),
      el('button', { type: 'button', id: 'confirm-no', class: 'secondary' }, 'Отмена'))));
  document.body.append(d);
  const end = (/** @type {boolean} */ yes) => {
    const fn = answer;
    answer = null;
    if (d.open) d.close();
    fn?.(yes);
  };
  /** @type {HTMLElement} */ (d.querySelector('#confirm-yes')).addEventListener('click', () => end(true));
  /** @type {HTMLElement} */ (d.querySelector('#confirm-no')).addEventListener('click', () => end(false));
  // Esc, or the page closing every dialog at logout, is a no.
  d.addEventListener('close', () => end(false));
  return d;
}

/**
 * Asks before an action; resolves true when the player confirms.
 * @param {string} title @param {string} text what will happen @param {string} yes the confirming button's label
 * @returns {Promise<boolean>}
 */
export function ask(title, text, yes) {
  dialog ??= make();
  const d = dialog;
  answer?.(false);
  /** @type {HTMLElement} */ (d.querySelector('#confirm-title')).textContent = title;
  /** @type {HTMLElement} */ (d.querySelector('#confirm-text')).textContent = text;
  /** @type {HTMLElement} */ (d.querySelector('#confirm-yes')).textContent = yes;
  return new Promise((resolve) => {
    answer = resolve;
    if (!d.open) d.showModal();
    // The safe answer has the focus: Enter on a stray key press does not destroy anything.
    /** @type {HTMLElement} */ (d.querySelector('#confirm-no')).focus();
  });
}
