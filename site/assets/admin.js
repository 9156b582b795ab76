// The admin page: every account with its flags, level and stock, each admin action with the
// server's own answer or refusal, the multiplayer switch and the administrator log. Admin requests
// are not rate limited, but the page still refreshes at a calm pace.
import { ApiError, UNSAVED_TEXT, call, wasUnsaved } from './api.js';
import { ask } from './confirm.js';
import { byId, closeDialogs, el, fill, show } from './dom.js';
import { loadRules, rules } from './rules.js';
import { ITEMS, ordered, say } from './texts.js';

const TOKEN_KEY = 'orvane.admin.token';
const REFRESH_MS = 4000;

let token = sessionStorage.getItem(TOKEN_KEY) ?? '';
/** @type {any} */
let view = null;
let timer = 0;
/** @type {Map<string, {row: HTMLElement, cells: Record<string, HTMLElement>}>} */
const rows = new Map();

/** @param {string} message */
function showLogin(message) {
  window.clearTimeout(timer);
  closeDialogs();
  token = '';
  /** @type {HTMLInputElement} */ (byId('login-pass')).value = '';
  sessionStorage.removeItem(TOKEN_KEY);
  show(byId('login'), true);
  show(byId('admin'), false);
  byId('login-error').textContent = message;
}

async function login() {
  const loginName = /** @type {HTMLInputElement} */ (byId('login-name')).value;
  const password = /** @type {HTMLInputElement} */ (byId('login-pass')).value;
  byId('login-error').textContent = '';
  try {
    const res = await call('/api/login', { body: { login: loginName, password } });
    /** @type {HTMLInputElement} */ (byId('login-pass')).value = '';
    try {
      await call('/api/admin', { method: 'GET', token: res.token });
    } catch (e) {
      // Not an administrator: the session just opened is of no use here, so it is closed at once.
      void call('/api/logout', { token: res.token }).catch(() => undefined);
      if (e instanceof ApiError && e.status === 403) {
        showLogin('Этот аккаунт не администратор. Вход сюда завершил его игровой сеанс: войдите в игру заново на главной странице.');
      } else {
        showLogin(e instanceof ApiError ? e.message : 'Нет связи с сервером');
      }
      return;
    }
    token = res.token;
    sessionStorage.setItem(TOKEN_KEY, token);
    await refresh();
  } catch (e) {
    byId('login-error').textContent = e instanceof ApiError ? e.message : 'Нет связи с сервером';
  }
}

async function refresh() {
  window.clearTimeout(timer);
  try {
    await loadRules();
    view = await call('/api/admin', { method: 'GET', token });
    show(byId('login'), false);
    show(byId('admin'), true);
    render();
  } catch (e) {
    if (e instanceof ApiError && (e.status === 401 || e.status === 403)) {
      showLogin(e.message);
      return;
    }
    answer(e instanceof ApiError ? e.message : 'Нет связи с сервером', true);
  }
  timer = window.setTimeout(() => void refresh(), REFRESH_MS);
}

/** @param {string} text @param {boolean} bad */
function answer(text, bad) {
  const p = byId('answer');
  p.textContent = text;
  p.className = `answer ${bad ? 'bad' : 'good'}`;
}

/** What an accepted action did, in the page's words where the server's answer names an item id. @param {Record<string, unknown>} body @param {string} message */
function doneText(body, message) {
  if (body.kind === 'grant') return `Выдано игроку ${nameOf(String(body.login))}: ${say(ITEMS, String(body.item)).toLowerCase()} × ${body.amount}`;
  return message;
}

/** @param {string} login */
function nameOf(login) {
  return view?.players.find((/** @type {any} */ p) => p.login === login)?.name ?? login;
}

/**
 * Sends one admin action and shows the server's answer; true when it was accepted.
 * @param {Record<string, unknown>} body
 */
async function act(body) {
  let ok = false;
  try {
    const res = await call('/api/admin', { token, body });
    const text = doneText(body, res.message);
    answer(wasUnsaved(res) ? `${text}. ${UNSAVED_TEXT}` : text, wasUnsaved(res));
    ok = true;
  } catch (e) {
    if (e instanceof ApiError && (e.status === 401 || e.status === 403)) {
      showLogin(e.message);
      return false;
    }
    answer(e instanceof ApiError ? e.message : 'Нет связи с сервером', true);
  }
  await refresh();
  return ok;
}

function render() {
  byId('version').textContent = `версия ${view.version}`;
  byId('multiplayer').textContent = view.multiplayer ? 'открыта' : 'приостановлена';
  byId('btn-multiplayer').textContent = view.multiplayer ? 'Приостановить игру' : 'Открыть игру';
  fill(byId('audit'), ...view.audit.map((/** @type {string} */ line) => el('li', {}, line)));
  const seen = new Set();
  const body = byId('accounts');
  // Administrators are not players: they are left out of the list (no action may target them).
  for (const p of view.players.filter((/** @type {any} */ x) => !x.admin)) {
    seen.add(p.login);
    const entry = rows.get(p.login) ?? makeRow(p.login);
    const c = entry.cells;
    c.who.textContent = `${p.name}${p.admin ? ' (админ)' : ''}`;
    c.online.textContent = p.online ? 'да' : 'нет';
    c.online.className = p.online ? 'yes' : 'no';
    c.level.textContent = String(p.level);
    c.stock.textContent = ordered(rules().goods).filter((g) => p.stock[g]).map((g) => `${say(ITEMS, g)}: ${p.stock[g]}`).join(', ') || '—';
    c.flags.textContent = [p.banned ? 'заблокирован' : '', p.blocked ? 'сеть закрыта' : ''].filter(Boolean).join(', ') || 'активен';
    c.ban.textContent = p.banned ? 'Разблокировать' : 'Заблокировать';
    c.ban.dataset.enabled = String(!p.banned);
    c.block.textContent = p.blocked ? 'Вернуть сеть' : 'Закрыть сеть';
    c.block.dataset.enabled = String(!p.blocked);
    body.append(entry.row);
  }
  for (const [login, entry] of rows) {
    if (!seen.has(login)) {
      entry.row.remove();
      rows.delete(login);
    }
  }
}

/**
 * Sends an action, asking first when `risky` (a ban, a block, a pause); lifting one is not asked.
 * @param {boolean} risky @param {string} title @param {string} text @param {string} yes @param {Record<string, unknown>} body
 */
async function confirmed(risky, title, text, yes, body) {
  if (risky && !(await ask(title, text, yes))) return;
  await act(body);
}

/** Builds a row once; later refreshes only change its texts, so typing is never interrupted. @param {string} login */
function makeRow(login) {
  const cell = () => el('span');
  const button = (/** @type {string} */ text) => /** @type {HTMLButtonElement} */ (el('button', { type: 'button', class: 'small' }, text));
  const item = /** @type {HTMLSelectElement} */ (el('select', { 'aria-label': 'Предмет' }, ...ordered(rules().goods).map((g) => el('option', { value: g }, say(ITEMS, g)))));
  const amount = /** @type {HTMLInputElement} */ (el('input', { type: 'number', min: '1', max: '9999', value: '10', 'aria-label': 'Количество' }));
  const message = /** @type {HTMLTextAreaElement} */ (el('textarea', { class: 'wide', rows: '2', placeholder: 'Сообщение', 'aria-label': 'Сообщение' }));
  const count = el('small', { class: 'muted count' }, '0 / 300');
  // The server counts characters, not bytes or UTF-16 units, and refuses more than 300 after trimming.
  message.addEventListener('input', () => {
    const n = [...message.value.trim()].length;
    count.textContent = `${n} / 300`;
    count.classList.toggle('over', n > 300);
  });
  const password = /** @type {HTMLInputElement} */ (el('input', { type: 'password', class: 'pass', placeholder: 'Новый пароль', autocomplete: 'new-password', 'aria-label': 'Новый пароль' }));
  const cells = {
    who: cell(), online: cell(), level: cell(), stock: cell(), flags: cell(),
    ban: button(''), block: button(''), tools: el('div'),
  };
  cells.ban.addEventListener('click', () => {
    const enabled = cells.ban.dataset.enabled === 'true';
    void confirmed(enabled, `Заблокировать ${nameOf(login)}?`, 'Аккаунт выйдет из игры и не сможет войти, пока блокировку не снимут.', 'Заблокировать',
      { kind: 'ban', login, enabled });
  });
  cells.block.addEventListener('click', () => {
    const enabled = cells.block.dataset.enabled === 'true';
    void confirmed(enabled, `Закрыть сеть для ${nameOf(login)}?`, 'Игрок не сможет играть по сети, пока сеть ему не вернут.', 'Закрыть сеть',
      { kind: 'block', login, enabled });
  });
  const grant = button('Выдать');
  grant.addEventListener('click', () => void act({ kind: 'grant', login, item: item.value, amount: Math.trunc(Number(amount.value)) || 0 }));
  const send = button('Отправить');
  send.addEventListener('click', () => {
    void act({ kind: 'message', login, text: message.value }).then((ok) => {
      if (!ok) return;
      message.value = '';
      count.textContent = '0 / 300';
    });
  });
  const reset = button('Сменить пароль');
  reset.addEventListener('click', () => {
    void act({ kind: 'password', login, password: password.value }).then((ok) => {
      if (ok) password.value = '';
    });
  });
  const row = el('tr', { 'data-login': login },
    el('th', { scope: 'row' }, cells.who, el('br'), el('small', { class: 'muted' }, login)),
    el('td', {}, cells.online),
    el('td', {}, cells.level),
    el('td', {}, cells.stock),
    el('td', {}, cells.flags),
    el('td', {}, cells.tools));
  cells.tools.append(
    el('div', { class: 'tools' }, cells.ban, cells.block),
    el('div', { class: 'tools' }, amount, item, grant),
    el('div', { class: 'tools' }, message, send, count),
    el('div', { class: 'tools' }, password, reset));
  const entry = { row, cells };
  rows.set(login, entry);
  return entry;
}

byId('btn-login').addEventListener('click', () => void login());
byId('login-pass').addEventListener('keydown', (e) => {
  if (/** @type {KeyboardEvent} */ (e).key === 'Enter') void login();
});
byId('btn-logout').addEventListener('click', () => {
  const old = token;
  showLogin('');
  void call('/api/logout', { token: old }).catch(() => undefined);
});
byId('btn-multiplayer').addEventListener('click', () => {
  const enabled = !view?.multiplayer;
  void confirmed(!enabled, 'Приостановить игру?', 'Все игроки увидят паузу, и никто не сможет играть, пока игру не откроют снова.', 'Приостановить',
    { kind: 'multiplayer', enabled });
});

if (token) void refresh();
else showLogin('');
