// The chat as moderators see it (GET /api/admin/chat): both channels with every sender, the
// players muted for now, and the two actions, delete a message and mute a player for a time
// (POST /api/admin/chat), each answered with the server's own text. It works beside admin.js and
// shares its sign-in (the token it keeps in this tab).
import { ApiError, UNSAVED_TEXT, call, wasUnsaved } from './api.js';
import { byId, el, fill } from './dom.js';

const TOKEN_KEY = 'orvane.admin.token';
const REFRESH_MS = 5000;
const CHANNEL_NAMES = /** @type {Record<string, string>} */ ({ world: 'весь мир', alliance: 'союз' });

/** @param {number} at */
function when(at) {
  return new Date(at * 1000).toLocaleString('ru');
}

/** @param {string} text @param {boolean} [error] */
function answer(text, error = false) {
  const p = byId('chat-answer');
  p.textContent = text;
  p.classList.toggle('error', error);
}

/** @param {Record<string, unknown>} body */
async function act(body) {
  const token = sessionStorage.getItem(TOKEN_KEY) ?? '';
  try {
    const res = await call('/api/admin/chat', { token, body });
    answer(wasUnsaved(res) ? `${res.message}. ${UNSAVED_TEXT}` : res.message);
  } catch (e) {
    answer(e instanceof ApiError ? e.message : 'Нет связи с сервером', true);
  }
  await refresh();
}

/** @param {string} login @param {string} name */
function muteRow(login, name) {
  const minutes = /** @type {HTMLSelectElement} */ (el('select', { 'aria-label': `Срок запрета для ${name}` },
    ...[['15', '15 минут'], ['60', '1 час'], ['1440', '1 сутки'], ['10080', '1 неделя']]
      .map(([v, t]) => el('option', { value: v }, t))));
  return [minutes, el('button', {
    type: 'button', class: 'small secondary',
    onclick: () => void act({ kind: 'mute', login, minutes: Number(minutes.value) }),
  }, 'Закрыть чат')];
}

let timer = 0;

async function refresh() {
  window.clearTimeout(timer);
  const token = sessionStorage.getItem(TOKEN_KEY) ?? '';
  if (token && !byId('admin').hidden) {
    try {
      const view = await call('/api/admin/chat', { method: 'GET', token });
      render(view);
    } catch {
      // admin.js tells the administrator about a lost session or server
    }
  }
  timer = window.setTimeout(() => void refresh(), REFRESH_MS);
}

/** @param {any} view */
function render(view) {
  const messages = [...view.messages].reverse();
  fill(byId('chat-messages'), ...messages.map((/** @type {any} */ m) =>
    el('tr', { 'data-id': String(m.id) },
      el('td', {}, when(m.at)),
      el('td', {}, CHANNEL_NAMES[m.channel] ?? m.channel),
      el('td', {}, `${m.name} (${m.from})`),
      el('td', { class: 'chat-text' }, m.text),
      el('td', {},
        el('button', {
          type: 'button', class: 'small',
          'aria-label': `Удалить сообщение ${m.id}`,
          onclick: () => void act({ kind: 'delete', id: m.id }),
        }, 'Удалить'),
        ' ', ...muteRow(m.from, m.name)))));
  byId('chat-empty').textContent = messages.length ? '' : 'Сообщений пока нет.';
  fill(byId('chat-mutes'), ...view.mutes.map((/** @type {any} */ m) =>
    el('li', {}, `${m.name}: чат закрыт до ${when(m.until)} `,
      el('button', { type: 'button', class: 'small secondary', onclick: () => void act({ kind: 'mute', login: m.login, minutes: 0 }) }, 'Открыть чат'))));
}

new MutationObserver(() => void refresh()).observe(byId('admin'), { attributes: true, attributeFilter: ['hidden'] });
void refresh();
