// Logging in, registering, logging out, and telling the player why a session ended. The server
// answers every ended session alike ("Войдите в аккаунт"): a new login elsewhere, a password reset
// and a ban all remove the session; only its age tells an expiry apart.
import { ApiError, call, sleep } from './api.js';
import { byId, show } from './dom.js';

const TOKEN_KEY = 'orvane.token';
const SINCE_KEY = 'orvane.since';
/** The login of the tab's last session, kept after it ends so the form comes back filled. */
const LOGIN_KEY = 'orvane.login';
/** The server's answer when both password checks it runs at once are busy: worth another try. */
export const HASHING_BUSY = 'Повторите через секунду';
/** How long the page keeps trying while the server's password checks are busy. */
const BUSY_RETRY_MS = 10000;
/** Sessions end 12 hours after the login. */
export const SESSION_MS = 12 * 3600 * 1000;

/**
 * The text for a session the server no longer takes.
 * @param {number} status @param {number} since when the session began (ms since the epoch), 0 when unknown
 * @param {number} now ms since the epoch
 */
export function sessionEndText(status, since, now) {
  if (status === 403) return 'Аккаунт заблокирован администратором.';
  if (since > 0 && now - since >= SESSION_MS - 60000) return 'Сеанс истёк: он длится 12 часов. Войдите снова.';
  if (since > 0) {
    return 'Сеанс завершён: в аккаунт вошли в другом окне или на другом устройстве, администратор сменил пароль '
      + 'или заблокировал аккаунт. Войдите снова.';
  }
  return 'Войдите в аккаунт.';
}

/**
 * The text of a refused game request (423): the server gives one text for a world-wide pause and
 * for one closed player, and the public status tells the two apart.
 * @param {string} message the server's text @param {boolean | null} open the world's play switch, null when unknown
 */
export function pauseText(message, open) {
  if (open === true) return 'Администратор закрыл вам сетевую игру. Остальные играют; ждём, когда доступ вернут.';
  return message;
}

/** The stored session of this tab; `login` is in lower case. */
export function storedSession() {
  return {
    token: sessionStorage.getItem(TOKEN_KEY) ?? '',
    since: Number(sessionStorage.getItem(SINCE_KEY)) || 0,
    login: (sessionStorage.getItem(LOGIN_KEY) ?? '').toLowerCase(),
  };
}

/** @param {string} token @param {string} login as the server answered it */
export function keepSession(token, login) {
  const since = Date.now();
  sessionStorage.setItem(TOKEN_KEY, token);
  sessionStorage.setItem(SINCE_KEY, String(since));
  sessionStorage.setItem(LOGIN_KEY, login);
  return since;
}

/**
 * Sends a login or registration, trying again with short shuffled waits while the server says its
 * password checks are busy, for up to about ten seconds. Every other answer ends it at once.
 * @param {string} path @param {unknown} body @param {(attempt: number) => void} retrying told before each new try
 * @param {() => number} [clock] @param {(ms: number) => Promise<unknown>} [wait]
 */
export async function callRetrying(path, body, retrying, clock = () => performance.now(), wait = sleep) {
  const start = clock();
  for (let attempt = 1; ; attempt++) {
    try {
      return await call(path, { body });
    } catch (e) {
      if (!(e instanceof ApiError && e.status === 429 && e.message === HASHING_BUSY)) throw e;
      // Growing waits: every try counts against the address's 16 attempts a minute.
      const pause = Math.min(2000, 300 * 1.6 ** (attempt - 1)) * (0.5 + Math.random());
      if (clock() - start + pause > BUSY_RETRY_MS) throw e;
      retrying(attempt + 1);
      await wait(pause);
    }
  }
}

export function forgetSession() {
  sessionStorage.removeItem(TOKEN_KEY);
  sessionStorage.removeItem(SINCE_KEY);
}

/** Password length as the server counts it: bytes of UTF-8. @param {string} p */
export function passwordBytes(p) {
  return new TextEncoder().encode(p).length;
}

/**
 * Wires the login form. Registration asks for the password twice: the first press of
 * «Регистрация» shows the second field, the next one sends.
 * @param {(token: string, since: number) => void} started
 */
export function wireLoginForm(started) {
  const name = /** @type {HTMLInputElement} */ (byId('login-name'));
  const pass = /** @type {HTMLInputElement} */ (byId('login-pass'));
  const again = /** @type {HTMLInputElement} */ (byId('login-pass2'));
  const error = byId('login-error');
  /** A press while a request is out does nothing: one login at a time. */
  let sending = false;
  const send = async (/** @type {'login' | 'register'} */ mode) => {
    error.textContent = '';
    error.classList.remove('info');
    if (mode === 'register') {
      if (byId('pass2-row').hidden) {
        show(byId('pass2-row'), true);
        again.focus();
        error.textContent = 'Повторите пароль и нажмите «Регистрация» ещё раз.';
        error.classList.add('info');
        return;
      }
      if (again.value !== pass.value) {
        error.textContent = 'Пароли не совпадают.';
        return;
      }
    }
    if (sending) return;
    sending = true;
    try {
      const res = await callRetrying(`/api/${mode}`, { login: name.value, password: pass.value }, (attempt) => {
        error.textContent = `Сервер занят проверкой паролей, пробуем ещё раз… (попытка ${attempt})`;
        error.classList.add('info');
      });
      error.textContent = '';
      error.classList.remove('info');
      pass.value = '';
      again.value = '';
      show(byId('pass2-row'), false);
      started(res.token, keepSession(res.token, res.login));
    } catch (e) {
      error.classList.remove('info');
      error.textContent = e instanceof ApiError ? e.message : 'Нет связи с сервером';
    } finally {
      sending = false;
    }
  };
  byId('btn-login').addEventListener('click', () => void send('login'));
  byId('btn-register').addEventListener('click', () => void send('register'));
  pass.addEventListener('keydown', (e) => {
    if (/** @type {KeyboardEvent} */ (e).key === 'Enter') void send(byId('pass2-row').hidden ? 'login' : 'register');
  });
  again.addEventListener('keydown', (e) => {
    if (/** @type {KeyboardEvent} */ (e).key === 'Enter') void send('register');
  });
  pass.addEventListener('input', () => {
    const n = passwordBytes(pass.value);
    byId('pass-bytes').textContent = pass.value && (n < 8 || n > 96) ? `Сейчас ${n} байт.` : '';
  });
}

/**
 * Shows the login form with a message; the password fields are always emptied, and an empty login
 * field gets the login of the tab's last session.
 * @param {string} message
 */
export function showLoginForm(message) {
  const name = /** @type {HTMLInputElement} */ (byId('login-name'));
  if (!name.value) name.value = sessionStorage.getItem(LOGIN_KEY) ?? '';
  /** @type {HTMLInputElement} */ (byId('login-pass')).value = '';
  /** @type {HTMLInputElement} */ (byId('login-pass2')).value = '';
  byId('pass-bytes').textContent = '';
  show(byId('login'), true);
  show(byId('game'), false);
  byId('login-error').textContent = message;
  byId('login-error').classList.remove('info');
}

/** Ends the session on the server; a failure changes nothing, the session expires by itself. @param {string} token */
export async function endSession(token) {
  forgetSession();
  try {
    await call('/api/logout', { token });
  } catch {
    // nothing more to do
  }
}

/** The world's play switch from the public status, or null when it cannot be read. */
export async function worldOpen() {
  try {
    const st = await call('/api/status', { method: 'GET' });
    return typeof st?.multiplayer === 'boolean' ? st.multiplayer : null;
  } catch {
    return null;
  }
}
