// The page's first module: it needs only the session code, so the login form is in front of the
// player before the game's modules have come. Those are asked for at once and arrive while the
// player types; a stored session goes straight into the game once they are in.
import { showLoginForm, storedSession, wireLoginForm } from './session.js';

/** @type {Promise<typeof import('./game.js')> | null} */
let game = null;

/** The game's modules; a failed fetch is asked for again at the next call. */
function loadGame() {
  game ??= import('./game.js').catch((e) => {
    game = null;
    throw e;
  });
  return game;
}

/** @param {string} token @param {number} since */
async function enter(token, since) {
  try {
    (await loadGame()).startGame(token, since);
  } catch {
    showLoginForm('Нет связи с сервером: игра не загрузилась. Попробуйте войти ещё раз.');
  }
}

wireLoginForm((token, since) => void enter(token, since));
const stored = storedSession();
if (stored.token) void enter(stored.token, stored.since);
else {
  showLoginForm('');
  void loadGame().catch(() => {});
}
