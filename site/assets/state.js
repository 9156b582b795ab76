// The page's one shared state: the last snapshot, the walk and task in progress, the action queue
// and the drawing request. Modules read and change it directly; only drawing goes through
// requestDraw, so the map is painted once per frame at most and never while nothing changed.
import { Cooldowns, MoveBudget } from './limits.js';
import { OFFLINE_REFUSAL, offline } from './connection.js';
import { addNotice } from './feed.js';

/** @typedef {{x: number, z: number}} Pt */
/**
 * @typedef {object} Task something to walk to and then do
 * @property {string} label shown in the panel
 * @property {() => Pt | null} goal where to go; null ends the task
 * @property {number} radius close enough to act
 * @property {() => boolean} [ready] extra test before acting
 * @property {() => Record<string, unknown> | null} act the action body; null ends the task
 * @property {number} interval ms between two acts of a repeating task
 * @property {(notice: string, error: string) => boolean} done whether the task ends after an answer
 * @property {number} [lastAt]
 * @property {Record<string, unknown>} [lastBody] the last action sent for this task
 * @property {boolean} [walk] a walk only: it sends no action
 * @property {number} [fails] refusals in a row of a repeating task
 */
/**
 * @typedef {object} Queued an action waiting for its turn
 * @property {Record<string, unknown>} body
 * @property {(notice: string, error: string) => void} [after] told the outcome; error '' on success
 */

/**
 * What the parts brought after the game is on screen (the first-session guide, the invitations)
 * offer the loop. A call does nothing until its part has come; the part then catches up from
 * `app` by itself.
 */
export const later = {
  /** @type {(s: any) => void} shows the guide's goal for a snapshot */
  followGuide: () => {},
  /** @type {() => void} shows the open invitations of `app.relations` */
  renderInvites: () => {},
};

/** The page's state before any game: every field the game changes starts from here. */
function initialApp() {
  return {
    token: '',
    /** Moment (ms since the epoch) the session began; 0 when unknown. */
    since: 0,
    /** @type {any} */
    state: null,
    running: false,
    generation: 0,
    budget: new MoveBudget(),
    /** @type {Pt[]} */
    path: [],
    /** @type {Pt | null} */
    pathGoal: null,
    /** @type {Task | null} */
    task: null,
    /** @type {Queued[]} */
    queue: [],
    /** @type {Set<string>} */
    keys: new Set(),
    /** @type {string | null} */
    buildKind: null,
    /** @type {{key: string, hits: number, needed: number} | null} */
    progress: null,
    /** @type {Pt | null} */
    pointer: null,
    /** @type {{x: number, z: number, problem: string} | null} the place chosen for a building on a touch screen */
    spot: null,
    /** @type {any[]} the news route's alliance entries to and from the player */
    relations: [],
    lastPoll: -Infinity,
    paused: false,
    backoffUntil: 0,
    /** The world area the map showed at its last painting. */
    view: { x0: 0, z0: 0, x1: 0, z1: 0 },
  };
}

export const app = initialApp();

/**
 * Puts every field back to its value before any game, but for those given in `keep`; a new game
 * and the login form both start from here, so nothing of an earlier session is left over.
 * @param {Partial<ReturnType<typeof initialApp>>} keep
 */
export function resetApp(keep) {
  Object.assign(app, initialApp(), keep);
}

/** The waits the server keeps but does not send. */
export const waits = new Cooldowns();

/** @returns {boolean} */
export function surface() {
  const s = app.state;
  return !!s && s.cave.x === 0 && s.cave.z === 0;
}

/** @param {Record<string, unknown>} body @param {(notice: string, error: string) => void} [after] */
export function actNow(body, after) {
  // Nothing is saved up while the server is out of reach: the click is refused where it was made.
  if (offline()) {
    addNotice(OFFLINE_REFUSAL, true);
    after?.('', OFFLINE_REFUSAL);
    return;
  }
  app.queue.push({ body, after });
  wake();
}

/** @type {(() => void) | null} */
let waking = null;

/**
 * Waits up to `ms`, or less when something is asked of the loop (see wake). The loop sleeps until
 * its next poll is due instead of checking many times a second, which an idle page would pay for.
 * @param {number} ms
 */
export function nap(ms) {
  return new Promise((resolve) => {
    const done = () => {
      clearTimeout(timer);
      hiddenWaits.delete(id);
      waking = null;
      resolve(undefined);
    };
    const timer = setTimeout(done, ms);
    const id = document.hidden ? hiddenTimer(ms, done) : 0;
    waking = done;
  });
}

/** @type {Worker | null | undefined} undefined until first needed, null when it cannot run */
let ticker;
/** @type {Map<number, () => void>} */
const hiddenWaits = new Map();
let tickets = 0;

/** Starts a wait that keeps its time in a hidden tab; returns its id (0 when none could start). @param {number} ms @param {() => void} done */
function hiddenTimer(ms, done) {
  if (ticker === undefined) {
    try {
      ticker = new Worker('/assets/ticker.js');
      ticker.onmessage = (e) => hiddenWaits.get(e.data)?.();
    } catch {
      ticker = null;
    }
  }
  if (!ticker) return 0;
  const id = ++tickets;
  hiddenWaits.set(id, done);
  ticker.postMessage({ id, ms });
  return id;
}

/** Ends the loop's current wait, so a queued action goes out at once. */
export function wake() {
  waking?.();
}

/** How the panel shows the task, the building choice and its spot. */
const panelViews = { task: () => {}, buildMenu: () => {}, spot: () => {} };

/**
 * Set by the panel: tasks change the state and ask for it to be shown, and the panel draws it
 * from the state, without the two modules importing each other.
 * @param {{task: () => void, buildMenu: () => void, spot: () => void}} views
 */
export function setPanelViews(views) {
  Object.assign(panelViews, views);
}

/** Shows the task in progress (or none). */
export function showTask() {
  panelViews.task();
}

/** Shows the building chosen and where it would go. */
export function showBuildChoice() {
  panelViews.buildMenu();
  panelViews.spot();
}

/** Shows where the chosen building would go. */
export function showSpot() {
  panelViews.spot();
}

let drawQueued = false;
/** @type {() => void} */
let painter = () => {};

/** Sets what a requested frame paints. @param {() => void} paint */
export function setPainter(paint) {
  painter = paint;
}

/** Asks for one repaint at the next animation frame; repeated asks within a frame cost nothing. */
export function requestDraw() {
  if (drawQueued) return;
  drawQueued = true;
  requestAnimationFrame(() => {
    drawQueued = false;
    painter();
  });
}
