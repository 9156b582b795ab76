// The session's request loop: every request goes through one queue, one at a time, paced under the
// server's per-player limit. Polls carry the next move; actions wait their turn. A refused session
// returns to the login form with its reason, a paused or closed game is shown and polled slowly
// until play reopens, and too many requests back off. While the server cannot be reached the loop
// only tries a poll now and then; the walk stays, and no action is sent twice or saved up.
import { ApiError, Pacer, UNSAVED_TEXT, Unreachable, call, sleep, wasUnsaved } from './api.js';
import { RESTART_TEXT, UNKNOWN_OUTCOME, OFFLINE_REFUSAL, lost, offline, reached, recentlyDown } from './connection.js';
import { byId, show } from './dom.js';
import { eventText, openingEvents, snapshotEvents } from './events.js';
import { addNotice, keepWalk, report, storedWalk } from './feed.js';
import { remember } from './others.js';
import { renderPanel, renderTask, setStatus } from './panel.js';
import { pauseText, sessionEndText, forgetSession, worldOpen } from './session.js';
import { app, later, nap, requestDraw, waits, wake } from './state.js';
import { moveTarget, planTask, walkFar, walkTo } from './tasks.js';
import * as T from './terrain.js';
import { rules } from './rules.js';

/** @typedef {import('./state.js').Queued} Queued */

const POLL_MS = 350;
/**
 * Between polls of a page where the player is not walking, acting or fighting. The camp still
 * advances at its full pace (the server steps it by up to 0.75 s a poll); only the figures move in
 * longer jumps. A click, a key or a queued action wakes the loop at once.
 */
const IDLE_POLL_MS = 520;
const PAUSED_POLL_MS = 3000;
/**
 * Between polls of a hidden tab: often enough for every step of the camp's simulation (0.75 s at
 * most) while the player walks or works or units work, rarely when nothing goes on.
 */
const HIDDEN_BUSY_POLL_MS = 700;
const HIDDEN_IDLE_POLL_MS = 5000;
/** The server admits 220 game requests a minute; this leaves room for clock differences. */
const pacer = new Pacer(200, 61000);

/** How often the news route is read beside the polls (it has an allowance of its own). */
const NEWS_MS = 2500;
/** Consecutive refusals after which a repeating task (a harvest, a fight) gives up aloud. */
const TASK_FAILS = 3;
/** Action kinds that start a wait on the server: the news route is read at once after them. */
const WAITING_KINDS = new Set(['rest', 'frontier', 'alert', 'defend', 'ally']);
let newsAt = -Infinity;
/** While the player walks, the news is read this much less often. */
const WALKING_NEWS_MS = 10000;

function newsGap() {
  if (app.paused) return PAUSED_POLL_MS;
  return app.path.length > 0 || app.keys.size > 0 ? WALKING_NEWS_MS : NEWS_MS;
}

/** Asks the loop to read the news route at its next turn. */
export function newsSoon() {
  newsAt = -Infinity;
}

/** @type {(message: string) => void} */
let leave = () => {};

/** Sets what happens when the server ends the session. @param {(message: string) => void} fn */
export function onSessionEnd(fn) {
  leave = fn;
}

/** @type {() => void} */
let shown = () => {};

/** Sets what happens once a session's first snapshot is on screen. @param {() => void} fn */
export function onGameShown(fn) {
  shown = fn;
}

/** @param {number} generation */
export async function loop(generation) {
  while (app.running && generation === app.generation) {
    const now = performance.now();
    if (now < app.backoffUntil) {
      await sleep(Math.min(250, app.backoffUntil - now));
      continue;
    }
    const wait = pacer.delay();
    if (wait > 0) {
      await sleep(Math.min(wait, 500));
      continue;
    }
    const want = app.state && !app.paused && !offline() ? planTask(now) : Infinity;
    if (app.queue.length && !app.paused && !offline()) {
      await sendAction(/** @type {Queued} */ (app.queue.shift()));
      continue;
    }
    const gap = pollGap();
    if (now - app.lastPoll >= gap) {
      await poll();
      continue;
    }
    // The news takes a turn of the queue when no poll is due, and fewer of them while the player
    // walks: a read between two polls shifts the moment the next one reaches the server, which
    // the walking budget's estimate has to absorb.
    if (app.state && now - newsAt >= newsGap() && !offline()) {
      await readNews();
      continue;
    }
    await nap(Math.min(want, gap - (now - app.lastPoll)));
  }
}

/** Whether the player is doing something that wants quick answers. */
function busy() {
  return app.path.length > 0 || app.task !== null || app.keys.size > 0 || app.queue.length > 0 || !!app.state?.enemy;
}

/** Whether the camp's own units are at work, which each poll's simulation step advances. */
function working() {
  return (app.state?.units ?? []).some((/** @type {any} */ u) => u.role === 'worker' && u.job !== 'idle');
}

/** Time between two polls for the page as it stands. */
function pollGap() {
  if (app.paused) return PAUSED_POLL_MS;
  if (document.hidden) return busy() || working() ? HIDDEN_BUSY_POLL_MS : HIDDEN_IDLE_POLL_MS;
  return busy() ? POLL_MS : IDLE_POLL_MS;
}

/** A shown tab catches up at once: the loop's wait ends and the next poll goes out. */
document.addEventListener('visibilitychange', () => {
  if (!document.hidden) wake();
});

/** @param {unknown} e */
export function errorText(e) {
  if (e instanceof ApiError) return e.message;
  return 'Нет связи с сервером';
}

/**
 * Handles a refusal common to polls and actions; true when the caller should stop.
 * @param {unknown} e
 */
function refused(e) {
  if (!(e instanceof ApiError)) {
    const now = performance.now();
    app.backoffUntil = now + lost(now);
    dropQueue();
    return true;
  }
  if (e.status === 401 || e.status === 403) {
    // Sessions live in the server's memory: a token refused just after an outage was ended by a
    // restart, and the player is told so instead of suspecting another login or a ban.
    const restarted = e.status === 401 && recentlyDown(performance.now());
    const text = restarted ? RESTART_TEXT : sessionEndText(e.status, app.since, Date.now());
    forgetSession();
    app.token = '';
    leave(text);
    return true;
  }
  if (e.status === 423) {
    const first = !app.paused;
    app.paused = true;
    app.path = [];
    app.task = null;
    app.queue = [];
    renderTask();
    show(byId('paused'), true);
    byId('game').classList.add('paused');
    if (first) byId('paused-text').textContent = e.message;
    const generation = app.generation;
    void worldOpen().then((open) => {
      if (generation === app.generation && app.paused) byId('paused-text').textContent = pauseText(e.message, open);
    });
    return true;
  }
  if (e.status === 429) {
    setStatus(`${e.message}. Пауза…`);
    app.backoffUntil = performance.now() + 5000;
    return true;
  }
  return false;
}

/** The news cursor of a login, kept by the tab so a reload does not tell an event twice. @param {string} login */
function cursorKey(login) {
  return `orvane.news.${login}`;
}

async function readNews() {
  newsAt = performance.now();
  const s = app.state;
  const generation = app.generation;
  const since = sessionStorage.getItem(cursorKey(s.login)) ?? '';
  try {
    const n = await call(`/api/news?since=${encodeURIComponent(since)}`, { method: 'GET', token: app.token });
    if (generation !== app.generation) return;
    waits.fromServer(n.cooldowns, n.now);
    for (const e of n.events) {
      const ev = eventText(e);
      if (ev) report(ev.text, ev.bad);
    }
    sessionStorage.setItem(cursorKey(s.login), n.next);
    app.relations = n.relations;
    later.renderInvites();
    if (app.state) renderPanel(app.state);
  } catch (e) {
    if (generation !== app.generation) return;
    // The polls tell the player about an outage or a refusal; the news waits for the next turn.
    if (e instanceof ApiError && e.status !== 400) refused(e);
  }
}

async function poll() {
  const s = app.state;
  const sentAt = performance.now();
  /** @type {Record<string, unknown>} */
  const body = {};
  let spent = 0;
  /** @type {{x: number, z: number} | null} */
  let expected = s ? { x: s.x, z: s.z } : null;
  if (s && !app.paused) {
    const target = moveTarget(s, sentAt);
    if (target) {
      body.move = true;
      body.x = target.x;
      body.z = target.z;
      spent = T.distance(s.x, s.z, target.x, target.z);
      expected = spent > 0.005 ? target : expected;
    }
  }
  app.lastPoll = sentAt;
  pacer.take();
  const generation = app.generation;
  try {
    const next = await call('/api/state', { token: app.token, body });
    if (generation !== app.generation) return;
    reached(performance.now());
    const asExpected = expected !== null && next.x === expected.x && next.z === expected.z;
    app.budget.polled(sentAt, performance.now(), spent, asExpected);
    if (body.move && !asExpected) countRefusedMove();
    if (app.paused) {
      app.paused = false;
      show(byId('paused'), false);
      byId('game').classList.remove('paused');
    }
    setStatus('');
    if (!s) resumeWalk(next);
    accept(next, '');
    keepWalk(next.login, currentWalk(next));
    watchWalk(next, performance.now());
  } catch (e) {
    if (generation !== app.generation) return;
    app.budget.reset(performance.now());
    if (e instanceof ApiError) reached(performance.now());
    if (!refused(e)) setStatus(errorText(e));
  }
}

/** The walk this tab remembers for the player, taken up again by a reloaded page or a new login. @param {any} s */
function resumeWalk(s) {
  if (app.task || app.path.length) return;
  const walk = storedWalk(s.login);
  // A goal on other ground (a cave left or entered meanwhile) is no longer a walk's end.
  if (!walk || walk.cave.x !== s.cave.x || walk.cave.z !== s.cave.z) return;
  app.state = s;
  walkFar('Продолжаем путь к цели', { x: walk.x, z: walk.z });
}

/** Where the player is going, as the tab remembers it; null when standing. @param {any} s */
function currentWalk(s) {
  const t = app.task;
  const goal = t ? t.goal() : app.path.length ? app.pathGoal : null;
  return goal ? { x: goal.x, z: goal.z, cave: { x: s.cave.x, z: s.cave.z } } : null;
}

/** A walk whose figure has not moved for this long is planned again, and then given up aloud. */
const STALL_MS = 8000;
const stall = { x: NaN, z: NaN, since: 0, seen: 0, replanned: false };

/**
 * Keeps a walk from hanging in silence: when the answers stop showing the figure move while a path
 * is left, the way is planned again; if that does not help either, the walk ends with a word.
 * @param {any} s @param {number} now
 */
function watchWalk(s, now) {
  // A gap in the answers (an outage) is no sign of a stuck walk: the watch starts over after it.
  const gap = now - stall.seen > 3000;
  stall.seen = now;
  if (!app.path.length || s.x !== stall.x || s.z !== stall.z || gap) {
    stall.x = s.x;
    stall.z = s.z;
    stall.since = now;
    if (!app.path.length) stall.replanned = false;
    return;
  }
  if (now - stall.since < STALL_MS) return;
  stall.since = now;
  if (!stall.replanned) {
    stall.replanned = true;
    const goal = app.pathGoal;
    app.path = [];
    app.pathGoal = null;
    if (!app.task && goal) walkTo(goal);
    return;
  }
  stall.replanned = false;
  app.path = [];
  app.pathGoal = null;
  app.task = null;
  app.progress = null;
  renderTask();
  addNotice('Не удаётся дойти: сервер не принимает шаги. Выберите другой путь.', true);
}

/** Refuses, where they were made, the actions still waiting when the server went out of reach. */
function dropQueue() {
  for (const queued of app.queue.splice(0)) {
    if (!queued.after) addNotice(OFFLINE_REFUSAL, true);
    queued.after?.('', OFFLINE_REFUSAL);
    endTaskOf(queued.body);
  }
}

/** Ends the task that sent an action, unless it repeats its work anyway. @param {Record<string, unknown>} body */
function endTaskOf(body) {
  const task = app.task;
  if (task && task.lastBody === body && task.interval === 0) {
    app.task = null;
    app.path = [];
    renderTask();
  }
}

/** @param {Queued} queued */
async function sendAction(queued) {
  const body = queued.body;
  pacer.take();
  const generation = app.generation;
  const before = app.state;
  let notice = '', error = '';
  try {
    const next = await call('/api/action', { token: app.token, body });
    if (generation !== app.generation) return;
    reached(performance.now());
    if (before && (next.x !== before.x || next.z !== before.z || !samePoint(next.cave, before.cave))) {
      // Entering or leaving a cave, or being sent home, empties the server's movement budget.
      app.budget.reset(performance.now());
      app.path = [];
    }
    notice = next.notice ?? '';
    if (notice) addNotice(notice, false);
    if (wasUnsaved(next)) addNotice(UNSAVED_TEXT, true);
    accept(next, String(body.kind ?? ''));
  } catch (e) {
    if (generation !== app.generation) return;
    if (e instanceof Unreachable) {
      // It may have been carried out: it is neither sent again nor taken for refused in silence.
      addNotice(UNKNOWN_OUTCOME, true);
      queued.after?.('', UNKNOWN_OUTCOME);
      endTaskOf(body);
      refused(e);
      return;
    }
    reached(performance.now());
    if (e instanceof ApiError && e.status === 400) {
      error = e.message;
      // A repeating task's refusals are told only when it gives up (afterAction).
      const repeating = app.task?.lastBody === body && app.task.interval > 0;
      if (!repeating && !queued.after) addNotice(error, true);
    } else if (refused(e)) {
      return;
    } else {
      error = errorText(e);
      addNotice(error, true);
    }
  }
  queued.after?.(notice, error);
  afterAction(body, notice, error);
}

/** Moves the server did not take, kept on the map element for anyone checking the page. */
function countRefusedMove() {
  const canvas = /** @type {HTMLCanvasElement} */ (byId('map'));
  canvas.dataset.refusedMoves = String(Number(canvas.dataset.refusedMoves ?? 0) + 1);
}

/** @param {{x: number, z: number} | undefined} a @param {{x: number, z: number} | undefined} b */
function samePoint(a, b) {
  return (a?.x ?? 0) === (b?.x ?? 0) && (a?.z ?? 0) === (b?.z ?? 0);
}

/** @param {Record<string, unknown>} body @param {string} notice @param {string} error */
function afterAction(body, notice, error) {
  if (body.kind === 'gather' && app.progress) {
    if (!error) app.progress.hits++;
    else if (app.task?.lastBody !== body) app.progress = null;
  }
  if (!error && WAITING_KINDS.has(String(body.kind))) {
    // The server's wait starts now; the news route confirms its end at its next reading.
    const cd = rules().cooldowns;
    if (body.kind === 'rest') waits.start('rest', cd.rest);
    if (body.kind === 'frontier' && body.item === 'raid') waits.start('raid', cd.postRaid);
    newsSoon();
  }
  if (!error && body.kind === 'ally') allianceWord(String(body.other));
  const task = app.task;
  // Cool-downs run on the server from each request's arrival; counting the wait from this
  // answer keeps the next request of the task at least `interval` behind, whatever the network.
  if (task && task.lastBody === body) {
    task.lastAt = performance.now();
    task.fails = error ? (task.fails ?? 0) + 1 : 0;
    // A repeating task rides out a refusal or two (a hit sent a moment early); more end it aloud.
    const givesUp = error !== '' && (task.interval === 0 || task.fails >= TASK_FAILS);
    if (givesUp && task.interval > 0) addNotice(error, true);
    if (givesUp || task.done(notice, error)) {
      app.task = null;
      app.progress = null;
    }
  }
  renderTask();
}

/** What the player's own alliance change amounts to, read from the snapshot after it. @param {string} login */
function allianceWord(login) {
  const c = (app.state?.camps ?? []).find((/** @type {any} */ x) => x.login === login);
  if (!c) return;
  const words = /** @type {Record<string, string>} */ ({
    invite: `Приглашение в союз отправлено: ${c.name}. Союз начнётся, когда ${c.name} ответит тем же.`,
    ally: `Вы союзники с ${c.name}.`,
    incoming: `Вы вышли из союза с ${c.name}.`,
    '': `Приглашение для ${c.name} отозвано.`,
  });
  const text = words[c.relation];
  if (text) addNotice(text, false);
}

let lastText = '';

/** Takes a snapshot as the new state. @param {any} next @param {string} kind of the action it answers ('' for a poll) */
function accept(next, kind) {
  const prev = app.state;
  const events = prev ? snapshotEvents(prev, next, { kind }) : openingEvents(next);
  for (const ev of events) report(ev.text, ev.bad);
  // A raid's end starts the camp's next wait on the server.
  if (prev?.enemy && !next.enemy) newsSoon();
  app.state = next;
  remember(next);
  renderPanel(next);
  later.followGuide(next);
  if (!prev) shown();
  // Polls mostly repeat the last answer; only a change the map shows is painted.
  const text = drawnPart(next);
  if (text !== lastText) {
    lastText = text;
    requestDraw();
  }
}

/**
 * The part of a snapshot the map draws: everything but the figures out of sight, whose walking
 * would otherwise repaint an unchanged picture. A figure coming into sight changes it.
 * @param {any} s
 */
function drawnPart(s) {
  const v = app.view, margin = 4;
  const seen = (/** @type {{x: number, z: number}} */ p) => p.x >= v.x0 - margin && p.x <= v.x1 + margin && p.z >= v.z0 - margin && p.z <= v.z1 + margin;
  return JSON.stringify({
    ...s,
    notice: '',
    stock: null,
    messages: null,
    offers: null,
    units: s.units.filter(seen),
    actors: s.actors.filter(seen),
  });
}

/** Forgets the last painted answer, so a new session paints at once. */
export function resetLoop() {
  lastText = '';
}
