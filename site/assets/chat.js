// The chat panel: the world channel and the alliance channel (GET and POST /api/chat). New
// messages come with a small cursor asked beside the game's polls; texts are shown as text only,
// with the sender's name and the time. Each channel counts what arrived while it was not in view,
// and a player can hide another player's messages in their own view (kept in this browser).
import { ApiError, call } from './api.js';
import { offline } from './connection.js';
import { byId, el, fill } from './dom.js';
import { app } from './state.js';

/** @typedef {{id: number, at: number, channel: string, from: string, name: string, text: string}} ChatLine */

const POLL_MS = 3000;
const HIDDEN_POLL_MS = 15000;
/** Lines kept per channel on the page. */
const KEPT = 200;
const CHANNELS = /** @type {const} */ (['world', 'alliance']);

const chat = {
  since: 0,
  /** Whether an answer came since the session began: the first one is history, not news. */
  loaded: false,
  token: '',
  /** @type {Record<string, ChatLine[]>} */
  lines: { world: [], alliance: [] },
  /** @type {Record<string, number>} */
  unread: { world: 0, alliance: 0 },
  channel: 'world',
  canAlliance: false,
  muted: 0,
  lastAsk: -Infinity,
  asking: false,
  sending: false,
  /** @type {Set<string>} */
  hidden: new Set(),
  me: '',
};

/** @param {string} me */
function hiddenKey(me) {
  return `orvane.chat.hidden.${me}`;
}

function loadHidden() {
  chat.hidden = new Set();
  try {
    const list = JSON.parse(localStorage.getItem(hiddenKey(chat.me)) ?? '[]');
    if (Array.isArray(list)) for (const l of list) if (typeof l === 'string') chat.hidden.add(l);
  } catch {
    // a damaged entry hides no one
  }
}

function saveHidden() {
  try {
    localStorage.setItem(hiddenKey(chat.me), JSON.stringify([...chat.hidden]));
  } catch {
    // a full storage only forgets whom this page hides
  }
}

/** "HH:MM" of a Unix second in the player's own time. @param {number} at */
export function timeText(at) {
  const d = new Date(at * 1000);
  return `${String(d.getHours()).padStart(2, '0')}:${String(d.getMinutes()).padStart(2, '0')}`;
}

/**
 * Takes an answer of the chat route into the page's lines: new lines appended per channel (at
 * most KEPT), deleted ones dropped. Returns how many new lines each channel got.
 * @param {any} answer
 */
export function takeAnswer(answer) {
  /** @type {Record<string, number>} */
  const fresh = { world: 0, alliance: 0 };
  const gone = new Set(Array.isArray(answer.deleted) ? answer.deleted : []);
  const fromStart = !chat.loaded || answer.next < chat.since;
  chat.loaded = true;
  for (const ch of CHANNELS) {
    if (fromStart) chat.lines[ch] = [];
    if (gone.size) chat.lines[ch] = chat.lines[ch].filter((l) => !gone.has(l.id));
  }
  for (const m of Array.isArray(answer.messages) ? answer.messages : []) {
    const list = chat.lines[m.channel];
    if (!list || typeof m.text !== 'string' || list.some((l) => l.id === m.id)) continue;
    list.push({ id: m.id, at: m.at, channel: m.channel, from: String(m.from), name: String(m.name), text: m.text });
    if (list.length > KEPT) list.shift();
    if (m.from !== chat.me && !chat.hidden.has(m.from)) fresh[m.channel]++;
  }
  chat.since = Number(answer.next) || 0;
  chat.canAlliance = answer.alliance === true;
  chat.muted = Number(answer.muted) || 0;
  return { fresh, fromStart };
}

/** Whether the player can see the chat's log right now. */
function inView() {
  const log = byId('chat-log');
  if (document.hidden) return false;
  const r = log.getBoundingClientRect();
  return r.bottom > 0 && r.top < innerHeight && r.height > 0;
}

function render() {
  const lines = chat.lines[chat.channel].filter((l) => !chat.hidden.has(l.from));
  const log = byId('chat-log');
  const atBottom = log.scrollHeight - log.scrollTop - log.clientHeight < 40;
  fill(log, ...lines.map((l) =>
    el('li', { 'data-id': String(l.id), 'data-from': l.from },
      el('time', { class: 'muted' }, timeText(l.at)), ' ',
      el('b', {}, l.name), ': ', el('span', { class: 'chat-text' }, l.text), ' ',
      l.from === chat.me ? null : el('button', {
        type: 'button', class: 'small secondary chat-hide', 'aria-label': `Скрыть сообщения игрока ${l.name}`,
        title: 'Скрыть сообщения этого игрока у себя',
        onclick: () => hide(l.from, l.name),
      }, 'Скрыть'))));
  if (!lines.length) {
    log.append(el('li', { class: 'muted' }, chat.channel === 'alliance'
      ? (chat.canAlliance ? 'В чате союза пока тихо.' : 'Чат союза виден только союзникам: заключите союз с другим игроком.')
      : 'В общем чате пока тихо. Напишите первым!'));
  }
  if (atBottom) log.scrollTop = log.scrollHeight;
  for (const ch of CHANNELS) {
    const tab = byId(`chat-tab-${ch}`);
    tab.setAttribute('aria-selected', String(ch === chat.channel));
    tab.classList.toggle('chosen', ch === chat.channel);
    /** @type {HTMLElement} */ (tab.querySelector('.badge')).textContent = chat.unread[ch] ? ` (${chat.unread[ch]})` : '';
  }
  const total = chat.unread.world + chat.unread.alliance;
  byId('chat-unread').textContent = total ? `непрочитано: ${total}` : '';
  const send = /** @type {HTMLButtonElement} */ (byId('chat-send'));
  const closed = chat.channel === 'alliance' && !chat.canAlliance;
  send.disabled = closed || chat.muted * 1000 > Date.now();
  byId('chat-state').textContent = chat.muted * 1000 > Date.now()
    ? `Администратор закрыл вам чат до ${new Date(chat.muted * 1000).toLocaleString('ru')}` : '';
  fill(byId('chat-hidden'), ...[...chat.hidden].map((login) =>
    el('li', {}, nameIn(login), ' ',
      el('button', { type: 'button', class: 'small secondary', onclick: () => unhide(login), 'aria-label': `Показывать сообщения игрока ${nameIn(login)}` }, 'Показывать'))));
  show(byId('chat-hidden-box'), chat.hidden.size > 0);
}

/** @param {Element} e @param {boolean} shown */
function show(e, shown) {
  if (shown) e.removeAttribute('hidden');
  else e.setAttribute('hidden', '');
}

/** The last name a login was seen under in the chat. @param {string} login */
function nameIn(login) {
  for (const ch of CHANNELS) {
    for (let i = chat.lines[ch].length - 1; i >= 0; i--) if (chat.lines[ch][i].from === login) return chat.lines[ch][i].name;
  }
  return login;
}

/** @param {string} login @param {string} name */
function hide(login, name) {
  chat.hidden.add(login);
  saveHidden();
  render();
  byId('chat-error').textContent = `Сообщения игрока ${name} скрыты у вас.`;
}

/** @param {string} login */
function unhide(login) {
  chat.hidden.delete(login);
  saveHidden();
  render();
}

/** @param {string} channel */
function choose(channel) {
  chat.channel = channel;
  chat.unread[channel] = 0;
  render();
}

/** Asks for what is new when it is due. */
export async function pollChat() {
  if (chat.asking || !app.running || !app.token || offline() || app.paused) return;
  if (chat.token !== app.token) resetChat(app.token);
  const now = performance.now();
  if (now - chat.lastAsk < (document.hidden ? HIDDEN_POLL_MS : POLL_MS)) return;
  chat.lastAsk = now;
  chat.asking = true;
  const token = app.token;
  try {
    const answer = await call(`/api/chat?since=${chat.since}`, { method: 'GET', token });
    if (token !== app.token) return;
    const { fresh, fromStart } = takeAnswer(answer);
    // The history is in: what comes from now on is news.
    byId('chat-log').removeAttribute('aria-busy');
    if (!fromStart) {
      for (const ch of CHANNELS) if (ch !== chat.channel || !inView()) chat.unread[ch] += fresh[ch];
    }
    render();
  } catch {
    // asked again on the next turn
  } finally {
    chat.asking = false;
  }
}

async function send() {
  const input = /** @type {HTMLInputElement} */ (byId('chat-text'));
  const text = input.value.trim();
  const error = byId('chat-error');
  error.textContent = '';
  if (!text) {
    error.textContent = 'Напишите сообщение';
    return;
  }
  if (chat.sending || !app.token) return;
  chat.sending = true;
  try {
    await call('/api/chat', { token: app.token, body: { channel: chat.channel, text } });
    input.value = '';
    // A player who writes to a channel has read it.
    chat.unread[chat.channel] = 0;
    chat.lastAsk = -Infinity;
    await pollChat();
  } catch (e) {
    error.textContent = e instanceof ApiError ? e.message : 'Нет связи с сервером: сообщение не отправлено';
  } finally {
    chat.sending = false;
  }
}

/** Forgets the chat of an earlier session; the next poll reads from the start. @param {string} token */
export function resetChat(token = '') {
  chat.token = token;
  chat.since = 0;
  chat.loaded = false;
  chat.lines = { world: [], alliance: [] };
  chat.unread = { world: 0, alliance: 0 };
  chat.lastAsk = -Infinity;
  chat.me = app.state?.login ?? '';
  loadHidden();
  byId('chat-log').setAttribute('aria-busy', 'true');
}

/** Wires the panel and starts asking beside the game's polls. */
export function wireChat() {
  for (const ch of CHANNELS) byId(`chat-tab-${ch}`).addEventListener('click', () => choose(ch));
  byId('chat-send').addEventListener('click', () => void send());
  byId('chat-text').addEventListener('keydown', (e) => {
    if (/** @type {KeyboardEvent} */ (e).key === 'Enter') {
      e.preventDefault();
      void send();
    }
  });
  const readNow = () => {
    if (inView() && chat.unread[chat.channel]) {
      chat.unread[chat.channel] = 0;
      render();
    }
  };
  byId('chat-log').addEventListener('scroll', readNow);
  // Starting to write: the channel above the field is in front of the player.
  byId('chat-text').addEventListener('focus', readNow);
  window.setInterval(() => {
    if (app.state && chat.me !== app.state.login) {
      resetChat(app.token);
    }
    // What the player has in front of them is read.
    readNow();
    void pollChat();
  }, 1000);
  render();
}
