// The player's page: login, the poll loop with movement, tasks that walk somewhere and then act,
// and the panel. Every request goes through one queue, one at a time, paced under the server's
// per-player limit; a refused session returns to the login form, a paused game is shown and polled
// slowly until play reopens, and too many requests back off.
import { ApiError, Pacer, call, sleep } from './api.js';
import { byId, el, fill, show } from './dom.js';
import { MapView } from './map.js';
import * as T from './terrain.js';
import {
  BLUEPRINTS, BUILDINGS, GOODS, HITS, ITEMS, JOBS, JOBS_BY_ROLE, RECRUIT_COINS, RELATIONS, RESOURCES,
  ROLES, TASKS, costText, say,
} from './texts.js';
import { MoveBudget, keyStep, nextMove, planPath } from './walk.js';
import { placementProblem as placementOf } from './rules.js';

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
 */

const TOKEN_KEY = 'orvane.token';
const POLL_MS = 350;
const PAUSED_POLL_MS = 3000;
/** The server admits 220 game requests a minute; this leaves room for clock differences. */
const pacer = new Pacer(200, 61000);

const FINAL_HARVEST = new Set([
  'Дерево повалено. Древесина в рюкзаке.', 'Камень добыт.', 'Руда добыта.', 'Тайник открыт. В нём монеты и еда.', 'Ягоды собраны.',
]);
/** @type {Record<string, number>} */
const PROGRESS_HITS = {
  'Кора надрублена. Ещё два удара.': 1, 'Дерево трещит. Остался один удар.': 2,
  'В жиле появилась трещина.': 1, 'Жила почти расколота.': 2, 'Камень пошёл трещинами.': 1,
};
const RETRY_HIT = new Set(['Подождите до следующего удара', 'Дождитесь следующего удара', 'Подождите перед новым ударом']);

const app = {
  token: sessionStorage.getItem(TOKEN_KEY) ?? '',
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
  /** @type {Record<string, unknown>[]} */
  queue: [],
  /** @type {Set<string>} */
  keys: new Set(),
  /** @type {string | null} */
  buildKind: null,
  /** @type {{key: string, hits: number, needed: number} | null} */
  progress: null,
  /** @type {Pt | null} */
  pointer: null,
  lastPoll: -Infinity,
  paused: false,
  backoffUntil: 0,
  drawing: false,
};

const map = new MapView(/** @type {HTMLCanvasElement} */ (byId('map')));

// ---------------------------------------------------------------- login

function showLogin(/** @type {string} */ message) {
  app.running = false;
  app.generation++;
  app.state = null;
  show(byId('login'), true);
  show(byId('game'), false);
  byId('login-error').textContent = message;
}

async function authenticate(/** @type {'login' | 'register'} */ mode) {
  const login = /** @type {HTMLInputElement} */ (byId('login-name')).value;
  const password = /** @type {HTMLInputElement} */ (byId('login-pass')).value;
  byId('login-error').textContent = '';
  try {
    const res = await call(`/api/${mode}`, { body: { login, password } });
    app.token = res.token;
    sessionStorage.setItem(TOKEN_KEY, res.token);
    startGame();
  } catch (e) {
    byId('login-error').textContent = errorText(e);
  }
}

async function logout() {
  const token = app.token;
  app.token = '';
  sessionStorage.removeItem(TOKEN_KEY);
  showLogin('');
  try {
    await call('/api/logout', { token });
  } catch {
    // The session ends on the server by itself; nothing more to do here.
  }
}

function startGame() {
  show(byId('login'), false);
  show(byId('game'), true);
  app.running = true;
  app.generation++;
  app.budget = new MoveBudget();
  app.path = [];
  app.task = null;
  app.queue = [];
  app.paused = false;
  app.lastPoll = -Infinity;
  setStatus('');
  // A new session starts with a clean panel: nothing of an earlier login stays on screen.
  for (const part of Object.keys(shown)) delete shown[part];
  fill(byId('notices'));
  fill(byId('messages'));
  byId('where').textContent = '';
  void loop(app.generation);
  if (!app.drawing) {
    app.drawing = true;
    requestAnimationFrame(frame);
  }
}

/** @param {unknown} e */
function errorText(e) {
  if (e instanceof ApiError) return e.message;
  return 'Нет связи с сервером';
}

// ---------------------------------------------------------------- the request loop

/** @param {number} generation */
async function loop(generation) {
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
    if (app.state && !app.paused) planTask(now);
    if (app.queue.length && !app.paused) {
      await sendAction(/** @type {Record<string, unknown>} */ (app.queue.shift()));
      continue;
    }
    const gap = app.paused ? PAUSED_POLL_MS : POLL_MS;
    if (now - app.lastPoll >= gap) {
      await poll();
      continue;
    }
    await sleep(Math.min(50, gap - (now - app.lastPoll)));
  }
}

/**
 * Handles a refusal common to polls and actions; true when the caller should stop.
 * @param {unknown} e
 */
function refused(e) {
  if (!(e instanceof ApiError)) {
    setStatus('Нет связи с сервером. Повтор…');
    app.backoffUntil = performance.now() + 2000;
    return true;
  }
  if (e.status === 401) {
    sessionStorage.removeItem(TOKEN_KEY);
    app.token = '';
    showLogin(e.message);
    return true;
  }
  if (e.status === 403) {
    sessionStorage.removeItem(TOKEN_KEY);
    app.token = '';
    showLogin(e.message);
    return true;
  }
  if (e.status === 423) {
    app.paused = true;
    app.path = [];
    app.task = null;
    app.queue = [];
    show(byId('paused'), true);
    byId('paused-text').textContent = e.message;
    return true;
  }
  if (e.status === 429) {
    setStatus(`${e.message}. Пауза…`);
    app.backoffUntil = performance.now() + 5000;
    return true;
  }
  return false;
}

async function poll() {
  const s = app.state;
  const sentAt = performance.now();
  /** @type {Record<string, unknown>} */
  const body = {};
  let spent = 0;
  /** @type {Pt | null} */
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
    const asExpected = expected !== null && next.x === expected.x && next.z === expected.z;
    app.budget.polled(sentAt, performance.now(), spent, asExpected);
    if (body.move && !asExpected) countRefusedMove();
    if (app.paused) {
      app.paused = false;
      show(byId('paused'), false);
    }
    setStatus('');
    accept(next);
  } catch (e) {
    if (generation !== app.generation) return;
    app.budget.reset(performance.now());
    if (!refused(e)) setStatus(errorText(e));
  }
}

/** @param {Record<string, unknown>} body */
async function sendAction(body) {
  pacer.take();
  const generation = app.generation;
  const before = app.state;
  let notice = '', error = '';
  try {
    const next = await call('/api/action', { token: app.token, body });
    if (generation !== app.generation) return;
    if (before && (next.x !== before.x || next.z !== before.z || !samePoint(next.cave, before.cave))) {
      // Entering or leaving a cave, or being sent home, empties the server's movement budget.
      app.budget.reset(performance.now());
      app.path = [];
    }
    notice = next.notice ?? '';
    accept(next);
    if (notice) addNotice(notice, false);
  } catch (e) {
    if (generation !== app.generation) return;
    if (e instanceof ApiError && e.status === 400) {
      error = e.message;
      if (!RETRY_HIT.has(error)) addNotice(error, true);
    } else if (refused(e)) {
      return;
    } else {
      error = errorText(e);
      addNotice(error, true);
    }
  }
  afterAction(body, notice, error);
}

/** Moves the server did not take, kept on the map element for anyone checking the page. */
function countRefusedMove() {
  const canvas = map.canvas;
  canvas.dataset.refusedMoves = String(Number(canvas.dataset.refusedMoves ?? 0) + 1);
}

/** @param {Pt | undefined} a @param {Pt | undefined} b */
function samePoint(a, b) {
  return (a?.x ?? 0) === (b?.x ?? 0) && (a?.z ?? 0) === (b?.z ?? 0);
}

/** @param {Record<string, unknown>} body @param {string} notice @param {string} error */
function afterAction(body, notice, error) {
  if (body.kind === 'gather') {
    if (notice in PROGRESS_HITS && app.progress) app.progress.hits = PROGRESS_HITS[notice];
    if (FINAL_HARVEST.has(notice) || (error && !RETRY_HIT.has(error))) app.progress = null;
  }
  const task = app.task;
  // Cool-downs run on the server from each request's arrival; counting the wait from this
  // answer keeps the next request of the task at least `interval` behind, whatever the network.
  if (task && task.lastBody === body) task.lastAt = performance.now();
  if (task && task.lastBody === body && task.done(notice, error)) {
    app.task = null;
    app.progress = null;
  }
  renderTask();
}

/** Takes a snapshot as the new state. @param {any} next */
function accept(next) {
  const first = !app.state;
  app.state = next;
  renderPanel(next);
  if (first) renderBuildMenu();
}

// ---------------------------------------------------------------- movement and tasks

/**
 * The point to move to with the next poll, or null.
 * @param {any} s @param {number} now
 */
function moveTarget(s, now) {
  const budget = app.budget.available(now);
  const cave = s.cave;
  const dir = keyDirection();
  if (dir) {
    app.path = [];
    app.task = null;
    app.progress = null;
    renderTask();
    return keyStep(s.seed, s, dir.x, dir.z, budget, cave);
  }
  if (!app.path.length) return null;
  const step = nextMove(s.seed, s, app.path, budget, cave);
  if (step === 'blocked') {
    // The way changed under us (or we were moved): plan again from here next time.
    app.path = [];
    app.pathGoal = null;
    return null;
  }
  return step;
}

function keyDirection() {
  let x = 0, z = 0;
  for (const k of app.keys) {
    if (k === 'ArrowUp' || k === 'KeyW') z -= 1;
    if (k === 'ArrowDown' || k === 'KeyS') z += 1;
    if (k === 'ArrowLeft' || k === 'KeyA') x -= 1;
    if (k === 'ArrowRight' || k === 'KeyD') x += 1;
  }
  return x || z ? { x, z } : null;
}

/** Sets a walk to a point; false when no way is found. @param {Pt} goal */
function walkTo(goal) {
  const s = app.state;
  if (!s) return false;
  const target = s.cave.x === 0 && s.cave.z === 0 ? T.leaveWater(s.seed, goal.x, goal.z) : goal;
  const path = planPath(s.seed, s, target, s.cave);
  app.pathGoal = goal;
  if (!path) {
    app.path = [];
    addNotice('Туда не пройти', true);
    return false;
  }
  app.path = path;
  return true;
}

/** Walks toward the task's goal or queues its action when close. @param {number} now */
function planTask(now) {
  const task = app.task, s = app.state;
  if (!task || app.queue.length) return;
  const goal = task.goal();
  if (!goal) {
    app.task = null;
    renderTask();
    return;
  }
  const near = T.distance(s.x, s.z, goal.x, goal.z) <= task.radius && (!task.ready || task.ready());
  if (near) {
    app.path = [];
    if (task.lastAt !== undefined && now - task.lastAt < task.interval) return;
    const body = task.act();
    if (!body) {
      app.task = null;
      renderTask();
      return;
    }
    task.lastAt = now;
    task.lastBody = body;
    app.queue.push(body);
    return;
  }
  const moved = app.pathGoal && T.distance(app.pathGoal.x, app.pathGoal.z, goal.x, goal.z) > 0.5;
  if (!app.path.length || moved) {
    if (!walkTo(goal)) {
      app.task = null;
      renderTask();
    }
  }
}

/** @param {Task} task */
function startTask(task) {
  app.task = task;
  app.path = [];
  app.pathGoal = null;
  app.progress = null;
  renderTask();
}

/** A task that acts once when close. @param {string} label @param {() => Pt | null} goal @param {number} radius @param {() => Record<string, unknown> | null} act */
function onceAt(label, goal, radius, act) {
  startTask({ label, goal, radius, act, interval: 0, done: () => true });
}

/** @param {Record<string, unknown>} body */
function actNow(body) {
  app.queue.push(body);
}

function surface() {
  const s = app.state;
  return s && s.cave.x === 0 && s.cave.z === 0;
}

/** Nearest own building of a kind. @param {string} kind */
function nearestBuilding(kind) {
  const s = app.state;
  /** @type {any} */
  let best = null;
  for (const b of s.buildings) {
    if (b.kind !== kind) continue;
    if (!best || T.distance(s.x, s.z, b.x, b.z) < T.distance(s.x, s.z, best.x, best.z)) best = b;
  }
  return best ? { x: best.x, z: best.z } : null;
}

/** @param {string} kind @param {number} radius @param {string} label @param {Record<string, unknown>} body @param {string} missing */
function serviceAt(kind, radius, label, body, missing) {
  if (!surface()) return addNotice('Сначала выйдите из пещеры', true);
  const goal = nearestBuilding(kind);
  if (!goal) return addNotice(missing, true);
  onceAt(label, () => goal, radius, () => body);
}

/** The nearest cave mouth within reach of a walk. */
function nearestCave() {
  const s = app.state;
  const ci = Math.trunc(s.x / T.CAVE_CELL), cj = Math.trunc(s.z / T.CAVE_CELL);
  /** @type {Pt | null} */
  let best = null;
  for (let i = ci - 1; i <= ci + 1; i++) {
    for (let j = cj - 1; j <= cj + 1; j++) {
      const e = T.caveAt(i, j, s.seed);
      if (!T.validPoint(e.x, e.z)) continue;
      if (!best || T.distance(s.x, s.z, e.x, e.z) < T.distance(s.x, s.z, best.x, best.z)) best = e;
    }
  }
  return best;
}

function nearestPost() {
  const s = app.state;
  const fi = Math.trunc(s.x / T.FRONTIER_SQUARE), fj = Math.trunc(s.z / T.FRONTIER_SQUARE);
  /** @type {Pt | null} */
  let best = null;
  for (let i = fi - 1; i <= fi + 1; i++) {
    for (let j = fj - 1; j <= fj + 1; j++) {
      if (i < 0 || j < 0) continue;
      const p = T.frontier(i, j, s.seed);
      // A post moved out of its own square is refused by the server: skip it.
      if (Math.trunc(p.x / T.FRONTIER_SQUARE) !== i || Math.trunc(p.z / T.FRONTIER_SQUARE) !== j) continue;
      if (!best || T.distance(s.x, s.z, p.x, p.z) < T.distance(s.x, s.z, best.x, best.z)) best = p;
    }
  }
  return best;
}

function caveAction() {
  const s = app.state;
  if (surface()) {
    const mouth = nearestCave();
    if (!mouth) return addNotice('Рядом нет пещеры', true);
    onceAt('Идём к пещере', () => mouth, 2.6, () => ({ kind: 'cave', x: mouth.x, z: mouth.z }));
  } else {
    const exit = { x: s.cave.x, z: s.cave.z + 1 };
    onceAt('Идём к выходу', () => exit, 2.6, () => ({ kind: 'cave' }));
  }
}

/** @param {'buy' | 'sell' | 'raid'} item */
function frontierAction(item) {
  if (!surface()) return addNotice('Сначала выйдите из пещеры', true);
  const post = nearestPost();
  if (!post) return addNotice('Рядом нет заставы', true);
  onceAt('Идём к заставе', () => post, 4, () => ({ kind: 'frontier', item, x: post.x, z: post.z }));
}

/** Starts working a ground resource or an ore vein until it is taken. @param {string} kind @param {Pt} at @param {string} key @param {number} index */
function gather(kind, at, key, index) {
  const s = app.state;
  const cave = s.cave;
  startTask({
    label: `${say(RESOURCES, kind)}: добыча`,
    goal: () => at,
    radius: 2.5,
    ready: () => T.canTravel(app.state.seed, app.state.x, app.state.z, at.x, at.z, cave.x, cave.z),
    act: () => (app.state.used?.[key] ? null : { kind: 'gather', x: at.x, z: at.z, index }),
    interval: 380,
    done: (notice, error) => FINAL_HARVEST.has(notice) || (error !== '' && !RETRY_HIT.has(error)),
  });
  app.progress = { key, hits: 0, needed: HITS[kind] ?? 1 };
}

function defend() {
  startTask({
    label: 'Защита лагеря',
    goal: () => (app.state.enemy ? { x: app.state.enemy.x, z: app.state.enemy.z } : null),
    radius: 2.3,
    act: () => (app.state.enemy ? { kind: 'defend' } : null),
    interval: 600,
    done: (notice, error) => notice === 'Лагерь защищён. Отряд получил три монеты.' || (error !== '' && !RETRY_HIT.has(error)),
  });
}

/** @param {string} login */
function strike(login) {
  const find = () => (app.state.players ?? []).find((/** @type {any} */ p) => p.login === login);
  startTask({
    label: `Дуэль: ${find()?.name ?? login}`,
    goal: () => {
      const p = find();
      return p ? { x: p.x, z: p.z } : null;
    },
    radius: 2.2,
    act: () => (find() ? { kind: 'strike', other: login } : null),
    interval: 1250,
    done: (notice, error) => notice === 'Соперник отступил в лагерь.' || (error !== '' && !RETRY_HIT.has(error)),
  });
}

/** @param {string} login @param {boolean} enabled @param {Pt} camp */
function ally(login, enabled, camp) {
  onceAt('Идём к лагерю', () => camp, 38, () => ({ kind: 'ally', other: login, enabled }));
}

/** @param {any} b */
function removeBuilding(b) {
  onceAt(`Снести: ${say(BUILDINGS, b.kind)}`, () => ({ x: b.x, z: b.z }), 4.5, () => {
    const index = app.state.buildings.findIndex((/** @type {any} */ o) => o.kind === b.kind && o.x === b.x && o.z === b.z);
    return index < 0 ? null : { kind: 'remove', index };
  });
}

/** @param {string} kind @param {Pt} p */
function placementProblem(kind, p) {
  return placementOf(app.state, kind, p);
}

/** @param {string} kind @param {Pt} p */
function build(kind, p) {
  const problem = placementProblem(kind, p);
  if (problem) return addNotice(problem, true);
  const at = { x: p.x, z: p.z };
  onceAt(`Стройка: ${say(BUILDINGS, kind)}`, () => at, 4.2, () => ({ kind: 'build', item: kind, x: at.x, z: at.z }));
  app.buildKind = null;
  renderBuildMenu();
}

// ---------------------------------------------------------------- map input

/** @param {MouseEvent} e */
function worldAt(e) {
  const canvas = map.canvas;
  const r = canvas.getBoundingClientRect();
  return map.toWorld(((e.clientX - r.left) * canvas.width) / r.width, ((e.clientY - r.top) * canvas.height) / r.height);
}

/** What a click at a world point means. @param {Pt} p */
function clickAt(p) {
  const s = app.state;
  if (!s || app.paused) return;
  if (app.buildKind) return build(app.buildKind, p);
  const near = (/** @type {Pt} */ q, /** @type {number} */ r) => T.distance(p.x, p.z, q.x, q.z) <= r;
  if (!surface()) {
    for (let i = 0; i < T.ORE_SPOTS.length; i++) {
      const ore = T.oreAt(i, s.seed, s.cave.x, s.cave.z);
      if (near(ore, 0.9)) return gather(ore.kind, ore, T.oreKey(i, s.cave.x, s.cave.z), i);
    }
    if (near({ x: s.cave.x, z: s.cave.z + 1 }, 1.2)) return caveAction();
  } else {
    if (s.enemy && near(s.enemy, 1.2)) return defend();
    for (const o of s.players ?? []) if (near(o, 0.9)) return strike(o.login);
    const mouth = T.findCave(s.seed, p.x, p.z) ?? nearestCaveTo(p);
    if (mouth) return onceAt('Идём к пещере', () => mouth, 2.6, () => ({ kind: 'cave', x: mouth.x, z: mouth.z }));
    const i = Math.trunc(p.x / T.RESOURCE_CELL), j = Math.trunc(p.z / T.RESOURCE_CELL);
    for (let di = -1; di <= 1; di++) {
      for (let dj = -1; dj <= 1; dj++) {
        const r = T.resource(i + di, j + dj, s.seed);
        if (!near(r, 0.9) || T.riverGap(s.seed, r.x, r.z) < T.RESOURCE_MIN_GAP) continue;
        const key = T.resourceKey(i + di, j + dj);
        if (s.used?.[key]) return addNotice('Этот ресурс уже добыт', true);
        return gather(r.kind, r, key, 0);
      }
    }
  }
  app.task = null;
  app.progress = null;
  renderTask();
  walkTo(p);
}

/** A cave mouth drawn under the pointer. @param {Pt} p */
function nearestCaveTo(p) {
  const s = app.state;
  const ci = Math.trunc(p.x / T.CAVE_CELL), cj = Math.trunc(p.z / T.CAVE_CELL);
  for (let i = ci - 1; i <= ci + 1; i++) {
    for (let j = cj - 1; j <= cj + 1; j++) {
      const e = T.caveAt(i, j, s.seed);
      if (T.validPoint(e.x, e.z) && T.distance(p.x, p.z, e.x, e.z) < 1.1) return e;
    }
  }
  return null;
}

function frame() {
  if (app.running && app.state) {
    /** @type {import('./map.js').View['preview']} */
    let preview = null;
    if (app.buildKind && app.pointer) {
      preview = { kind: app.buildKind, x: app.pointer.x, z: app.pointer.z, ok: placementProblem(app.buildKind, app.pointer) === '' };
    }
    map.draw(app.state, { path: app.path, preview, progress: app.progress, pointer: app.pointer });
  }
  requestAnimationFrame(frame);
}

// ---------------------------------------------------------------- panel

/** @param {string} text */
function setStatus(text) {
  byId('status').textContent = text;
}

/** @param {string} text @param {boolean} bad */
function addNotice(text, bad) {
  const list = byId('notices');
  list.prepend(el('li', { class: bad ? 'bad' : 'good' }, text));
  while (list.children.length > 8) list.lastElementChild?.remove();
}

function renderTask() {
  const t = app.task;
  byId('task').textContent = t ? t.label : '';
  show(byId('task-cancel'), !!t);
}

/** @type {Record<string, string>} */
const shown = {};
/** Re-renders a part only when its data changed. @param {string} part @param {unknown} data @param {() => void} render */
function once(part, data, render) {
  const sig = JSON.stringify(data);
  if (shown[part] === sig) return;
  shown[part] = sig;
  render();
}

/** @param {any} s */
function renderPanel(s) {
  byId('who').textContent = s.name;
  byId('level').textContent = String(s.level);
  byId('hp').textContent = String(s.hp);
  /** @type {HTMLElement} */ (byId('hp-bar')).style.width = `${Math.max(0, Math.min(100, s.hp))}%`;
  byId('where').textContent = `${s.x.toFixed(1)}, ${s.z.toFixed(1)}${surface() ? '' : ' · в пещере'}`;
  byId('btn-pvp').textContent = s.pvp ? 'Дуэли: включены' : 'Дуэли: выключены';
  byId('btn-cave').textContent = surface() ? 'Войти в пещеру' : 'Выйти из пещеры';
  byId('btn-upgrade').title = s.level >= 5 ? 'Максимальный уровень'
    : `Нужна палатка; ${costText({ wood: 12 * s.level, stone: 8 * s.level, food: 5 * s.level })}`;
  byId('enemy').textContent = s.enemy ? `Лазутчик у лагеря! Здоровье ${s.enemy.hp}` : '';
  once('stock', [s.stock, s.capacity], () => {
    fill(byId('stock'), ...GOODS.map((item) =>
      el('tr', {}, el('td', {}, say(ITEMS, item)), el('td', { class: 'num' }, `${s.stock[item] ?? 0} / ${s.capacity}`))));
  });
  once('messages', s.messages, () => {
    fill(byId('messages'), ...s.messages.slice().reverse().map((/** @type {any} */ m) =>
      el('li', {}, el('time', {}, new Date(m.at * 1000).toLocaleString('ru-RU')), ' ', m.text)));
  });
  renderUnits(s);
  once('buildings', s.buildings, () => {
    fill(byId('buildings'), ...s.buildings.map((/** @type {any} */ b) =>
      el('li', {}, say(BUILDINGS, b.kind), ' ', el('button', { type: 'button', class: 'small', onclick: () => removeBuilding(b) }, 'Снести'))));
  });
  once('nearby', [s.players.map((/** @type {any} */ p) => [p.login, p.name, p.pvp]), s.camps.map((/** @type {any} */ c) => [c.login, c.name, c.relation])], () => {
    fill(byId('players'), ...s.players.map((/** @type {any} */ p) =>
      el('li', {}, `${p.name}${p.pvp ? ' ⚔' : ''}`, ' ', el('button', { type: 'button', class: 'small', onclick: () => strike(p.login) }, 'Ударить'))));
    fill(byId('camps'), ...s.camps.map((/** @type {any} */ c) =>
      el('li', { class: `rel-${c.relation || 'none'}` }, `${c.name}: ${say(RELATIONS, c.relation)}`, ' ',
        c.relation === 'invite' || c.relation === 'ally'
          ? el('button', { type: 'button', class: 'small', onclick: () => ally(c.login, false, c.camp) }, 'Отозвать')
          : el('button', { type: 'button', class: 'small', onclick: () => ally(c.login, true, c.camp) }, 'Союз'))));
  });
  once('offers', [s.offers, s.login], () => renderOffers(s));
}

/** @type {HTMLElement[]} */
const unitRows = [];
/** Unit rows are kept and updated in place so an open job list is not reset by a poll. @param {any} s */
function renderUnits(s) {
  const list = byId('units');
  s.units.forEach((/** @type {any} */ u, /** @type {number} */ i) => {
    let row = unitRows[i];
    if (!row) {
      const select = /** @type {HTMLSelectElement} */ (el('select', { 'aria-label': 'Задание' }));
      select.addEventListener('change', () => actNow({ kind: 'job', index: i, job: select.value }));
      row = el('li', {}, el('span', { class: 'unit-name' }), ' ', el('span', { class: 'unit-state' }), ' ', select);
      unitRows[i] = row;
      list.append(row);
    }
    /** @type {HTMLElement} */ (row.querySelector('.unit-name')).textContent = `${u.name} (${say(ROLES, u.role)})`;
    /** @type {HTMLElement} */ (row.querySelector('.unit-state')).textContent = `${say(TASKS, u.task)}, ${u.hp} ♥${u.cargo ? `, несёт ${u.amount} ${say(ITEMS, u.cargo).toLowerCase()}` : ''}`;
    const select = /** @type {HTMLSelectElement} */ (row.querySelector('select'));
    const jobs = JOBS_BY_ROLE[u.role] ?? [u.job];
    if (select.dataset.role !== u.role) {
      select.dataset.role = u.role;
      fill(select, ...jobs.map((j) => el('option', { value: j }, say(JOBS, j))));
    }
    if (document.activeElement !== select) select.value = u.job;
  });
  while (unitRows.length > s.units.length) /** @type {HTMLElement} */ (unitRows.pop()).remove();
}

function renderBuildMenu() {
  fill(byId('build'), ...Object.keys(BLUEPRINTS).map((kind) =>
    el('button', {
      type: 'button',
      class: app.buildKind === kind ? 'chosen' : '',
      title: costText(BLUEPRINTS[kind]),
      'data-build': kind,
      onclick: () => {
        app.buildKind = app.buildKind === kind ? null : kind;
        renderBuildMenu();
      },
    }, `${say(BUILDINGS, kind)} (${costText(BLUEPRINTS[kind])})`)));
  byId('build-hint').textContent = app.buildKind ? 'Выберите место на карте (Esc — отмена)' : '';
}

/** @param {any} s */
function renderOffers(s) {
  fill(byId('offers'), ...s.offers.map((/** @type {any} */ o) =>
    el('tr', {},
      el('td', {}, o.owner),
      el('td', {}, `${o.amount} ${say(ITEMS, o.give).toLowerCase()}`),
      el('td', {}, `${o.price} ${say(ITEMS, o.want).toLowerCase()}`),
      el('td', {}, o.owner === s.login
        ? el('button', { type: 'button', class: 'small', onclick: () => actNow({ kind: 'cancel', id: o.id }) }, 'Снять')
        : el('button', { type: 'button', class: 'small', onclick: () => actNow({ kind: 'accept', id: o.id }) }, 'Обменять')))));
  show(byId('offers-empty'), s.offers.length === 0);
}

function placeOffer() {
  const value = (/** @type {string} */ id) => /** @type {HTMLInputElement} */ (byId(id)).value;
  actNow({
    kind: 'offer',
    item: value('offer-give'),
    other: value('offer-want'),
    amount: Math.trunc(Number(value('offer-amount'))) || 0,
    price: Math.trunc(Number(value('offer-price'))) || 0,
  });
}

// ---------------------------------------------------------------- wiring

function wire() {
  byId('btn-login').addEventListener('click', () => void authenticate('login'));
  byId('btn-register').addEventListener('click', () => void authenticate('register'));
  byId('login-pass').addEventListener('keydown', (e) => {
    if (/** @type {KeyboardEvent} */ (e).key === 'Enter') void authenticate('login');
  });
  byId('btn-logout').addEventListener('click', () => void logout());
  byId('task-cancel').addEventListener('click', () => {
    app.task = null;
    app.path = [];
    app.progress = null;
    renderTask();
  });

  const buttons = /** @type {Record<string, () => void>} */ ({
    'btn-eat': () => actNow({ kind: 'eat' }),
    'btn-rest': () => serviceAt('fire', 3.3, 'Идём к костру', { kind: 'rest' }, 'Нет костра'),
    'btn-cook': () => serviceAt('cook', 3.3, 'Идём на кухню', { kind: 'cook' }, 'Сначала постройте кухню'),
    'btn-smelt-copper': () => serviceAt('forge', 3.3, 'Идём в кузницу', { kind: 'smelt', item: 'copper' }, 'Нет кузницы'),
    'btn-smelt-iron': () => serviceAt('forge', 3.3, 'Идём в кузницу', { kind: 'smelt', item: 'iron' }, 'Нет кузницы'),
    'btn-recruit-worker': () => serviceAt('tent', 3.6, 'Идём к палатке', { kind: 'recruit', item: 'worker' }, 'Нужна палатка'),
    'btn-recruit-guard': () => serviceAt('barracks', 3.6, 'Идём к казарме', { kind: 'recruit', item: 'guard' }, 'Нужна казарма'),
    'btn-recruit-soldier': () => serviceAt('barracks', 3.6, 'Идём к казарме', { kind: 'recruit', item: 'soldier' }, 'Нужна казарма'),
    'btn-alert': () => serviceAt('tower', 3.4, 'Идём к вышке', { kind: 'alert' }, 'Нужна вышка'),
    'btn-defend': () => (app.state?.enemy ? defend() : addNotice('Лазутчика нет', true)),
    'btn-upgrade': () => {
      if (!surface()) return addNotice('Сначала выйдите из пещеры', true);
      const camp = app.state.camp;
      onceAt('Идём в лагерь', () => camp, 8, () => ({ kind: 'upgrade' }));
    },
    'btn-pvp': () => actNow({ kind: 'pvp', enabled: !app.state?.pvp }),
    'btn-cave': () => caveAction(),
    'btn-buy': () => frontierAction('buy'),
    'btn-sell': () => frontierAction('sell'),
    'btn-raid': () => frontierAction('raid'),
    'btn-home': () => {
      if (!surface()) return caveAction();
      app.task = null;
      renderTask();
      walkTo(app.state.camp);
    },
    'btn-market': () => /** @type {HTMLDialogElement} */ (byId('market')).showModal(),
    'btn-market-close': () => /** @type {HTMLDialogElement} */ (byId('market')).close(),
    'btn-offer': () => placeOffer(),
  });
  for (const [id, fn] of Object.entries(buttons)) {
    byId(id).addEventListener('click', () => {
      if (app.state && !app.paused) fn();
    });
  }
  for (const id of ['offer-give', 'offer-want']) {
    fill(byId(id), ...GOODS.map((g) => el('option', { value: g }, say(ITEMS, g))));
  }
  /** @type {HTMLSelectElement} */ (byId('offer-want')).value = 'coins';
  byId('recruit-prices').textContent = Object.entries(RECRUIT_COINS)
    .map(([role, coins]) => `${say(ROLES, role)}: 2 еды, ${coins} монет${role === 'soldier' ? ', 1 металл' : ''}`).join('; ');

  const canvas = map.canvas;
  canvas.addEventListener('click', (e) => clickAt(worldAt(e)));
  canvas.addEventListener('mousemove', (e) => {
    app.pointer = worldAt(e);
  });
  canvas.addEventListener('mouseleave', () => {
    app.pointer = null;
  });
  canvas.addEventListener('wheel', (e) => {
    e.preventDefault();
    map.zoom(e.deltaY < 0 ? 1.15 : 1 / 1.15);
  }, { passive: false });
  const movementKeys = new Set(['ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight', 'KeyW', 'KeyA', 'KeyS', 'KeyD']);
  window.addEventListener('keydown', (e) => {
    const target = /** @type {HTMLElement} */ (e.target);
    if (target && ['INPUT', 'SELECT', 'TEXTAREA'].includes(target.tagName)) return;
    if (e.code === 'Escape') {
      app.buildKind = null;
      renderBuildMenu();
    }
    if (movementKeys.has(e.code)) {
      e.preventDefault();
      app.keys.add(e.code);
    }
  });
  window.addEventListener('keyup', (e) => app.keys.delete(e.code));
  window.addEventListener('blur', () => app.keys.clear());
}

wire();
if (app.token) startGame();
else showLogin('');
