// Logging in, registering, logging out, and telling the player why a session ended. The server
// answers every ended session alike ("Войдите в аккаунт"): a new login elsewhere, a password reset
// and a ban all remove the session; only its age tells an expiry apart.
import { ApiError, call } from './api.js';
import { byId, show } from './dom.js';

const TOKEN_KEY = 'orvane.token';
const SINCE_KEY = 'orvane.since';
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

/** The stored session of this tab. */
export function storedSession() {
  return { token: sessionStorage.getItem(TOKEN_KEY) ?? '', since: Number(sessionStorage.getItem(SINCE_KEY)) || 0 };
}

/** @param {string} token */
export function keepSession(token) {
  const since = Date.now();
  sessionStorage.setItem(TOKEN_KEY, token);
  sessionStorage.setItem(SINCE_KEY, String(since));
  return since;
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
    try {
      const res = await call(`/api/${mode}`, { body: { login: name.value, password: pass.value } });
      pass.value = '';
      again.value = '';
      show(byId('pass2-row'), false);
      started(res.token, keepSession(res.token));
    } catch (e) {
      error.textContent = e instanceof ApiError ? e.message : 'Нет связи с сервером';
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

/** Shows the login form with a message; the password fields are always emptied. @param {string} message */
export function showLoginForm(message) {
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
