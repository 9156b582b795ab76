// The page's first module: it needs only the session code, so the login form is in front of the
// player before the game's modules have come. Those are asked for at once and arrive while the
// player types; a stored session goes straight into the game once they are in.
import { showLoginForm, storedSession, wireLoginForm } from './session.js';

/** The browser keeps a module that failed to come as failed: only a reload asks for it again. */
const game = import('./game.js');
game.catch(() => {});

/** @param {string} token @param {number} since */
async function enter(token, since) {
  try {
    (await game).startGame(token, since);
  } catch {
    // The session is kept in the tab: after a reload the player is straight in.
    showLoginForm('Нет связи с сервером: игра не загрузилась. Обновите страницу, когда связь вернётся.');
  }
}

wireLoginForm((token, since) => void enter(token, since));
const stored = storedSession();
if (stored.token) void enter(stored.token, stored.since);
else showLoginForm('');
