// Walking and tasks: a click or a button becomes a walk to a place and an action there, repeated
// for work that takes several hits. Walks are planned on the client's own terrain, so every move
// sent fits the server's straight-line test.
import { OFFLINE_REFUSAL, offline } from './connection.js';
import { addNotice } from './feed.js';
import { app, surface, requestDraw, showBuildChoice, showSpot, showTask, wake } from './state.js';
import * as T from './terrain.js';
import { BUILDINGS, HITS, RESOURCES, say } from './texts.js';
import { keyStep, nextMove, planPath } from './walk.js';
import { nearestSpot, placementProblem as placementOf, rules } from './rules.js';
import { buildWhyNot } from './reasons.js';

/** @typedef {import('./state.js').Pt} Pt */
/** @typedef {import('./state.js').Task} Task */

/** A walk farther than this goes in legs, each planned when the previous one ends. */
const LEG = 40;

/**
 * The point to move to with the next poll, or null.
 * @param {any} s @param {number} now
 */
export function moveTarget(s, now) {
  const budget = app.budget.available(now);
  const cave = s.cave;
  const dir = keyDirection();
  if (dir) {
    app.path = [];
    app.task = null;
    app.progress = null;
    showTask();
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

/** Sets a walk to a point, or to the next leg toward it; false when no way is found. @param {Pt} goal */
export function walkTo(goal) {
  const s = app.state;
  if (!s) return false;
  const open = s.cave.x === 0 && s.cave.z === 0;
  app.pathGoal = goal;
  const d = T.distance(s.x, s.z, goal.x, goal.z);
  for (const leg of open && d > LEG ? [LEG, LEG / 2, LEG / 4] : [d]) {
    const part = leg >= d ? goal : { x: s.x + ((goal.x - s.x) / d) * leg, z: s.z + ((goal.z - s.z) / d) * leg };
    const target = open ? T.leaveWater(s.seed, part.x, part.z) : part;
    const path = planPath(s.seed, s, target, s.cave);
    if (path) {
      app.path = path;
      requestDraw();
      wake();
      return true;
    }
  }
  app.path = [];
  addNotice('Туда не пройти', true);
  return false;
}

/** A walk of any length, in legs, that ends at the goal. @param {string} label @param {Pt} goal */
export function walkFar(label, goal) {
  startTask({ label, goal: () => goal, radius: 1.5, act: () => null, interval: 0, done: () => true, walk: true });
}

/**
 * Walks toward the task's goal or queues its action when close.
 * @param {number} now @returns {number} ms until the task next wants a turn (Infinity: the next poll will do)
 */
export function planTask(now) {
  const task = app.task, s = app.state;
  if (!task || app.queue.length) return Infinity;
  const goal = task.goal();
  if (!goal) {
    app.task = null;
    showTask();
    return Infinity;
  }
  const near = T.distance(s.x, s.z, goal.x, goal.z) <= task.radius && (!task.ready || task.ready());
  if (near) {
    app.path = [];
    if (task.lastAt !== undefined && now - task.lastAt < task.interval) return task.interval - (now - task.lastAt);
    const body = task.act();
    if (!body) {
      app.task = null;
      showTask();
      return Infinity;
    }
    task.lastAt = now;
    task.lastBody = body;
    app.queue.push({ body });
    return 0;
  }
  const moved = app.pathGoal && T.distance(app.pathGoal.x, app.pathGoal.z, goal.x, goal.z) > 0.5;
  if (!app.path.length || moved) {
    if (!walkTo(goal)) {
      app.task = null;
      showTask();
    }
  }
  return Infinity;
}

/**
 * Starts a task; false when the page refused it. While the server is out of reach only walks
 * start: an action would have to be saved up, and the page says so instead.
 * @param {Task} task
 */
export function startTask(task) {
  if (offline() && !task.walk) {
    addNotice(OFFLINE_REFUSAL, true);
    return false;
  }
  app.task = task;
  app.path = [];
  app.pathGoal = null;
  app.progress = null;
  showTask();
  wake();
  return true;
}

/** A task that acts once when close. @param {string} label @param {() => Pt | null} goal @param {number} radius @param {() => Record<string, unknown> | null} act */
export function onceAt(label, goal, radius, act) {
  startTask({ label, goal, radius, act, interval: 0, done: () => true });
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
export function serviceAt(kind, radius, label, body, missing) {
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

export function caveAction() {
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
export function frontierAction(item) {
  if (!surface()) return addNotice('Сначала выйдите из пещеры', true);
  const post = nearestPost();
  if (!post) return addNotice('Рядом нет заставы', true);
  onceAt('Идём к заставе', () => post, 4, () => ({ kind: 'frontier', item, x: post.x, z: post.z }));
}

/** Starts working a ground resource or an ore vein until it is taken. @param {string} kind @param {Pt} at @param {string} key @param {number} index */
export function gather(kind, at, key, index) {
  const s = app.state;
  const cave = s.cave;
  const started = startTask({
    label: `${say(RESOURCES, kind)}: добыча`,
    goal: () => at,
    radius: 2.5,
    ready: () => T.canTravel(app.state.seed, app.state.x, app.state.z, at.x, at.z, cave.x, cave.z),
    // The resource marked as taken in the snapshot ends the work.
    act: () => (app.state.used?.[key] ? null : { kind: 'gather', x: at.x, z: at.z, index }),
    interval: hitInterval('gatherHit'),
    done: () => false,
  });
  if (started) app.progress = { key, hits: 0, needed: HITS[kind] ?? 1 };
}

export function defend() {
  startTask({
    label: 'Защита лагеря',
    goal: () => (app.state.enemy ? { x: app.state.enemy.x, z: app.state.enemy.z } : null),
    radius: 2.3,
    act: () => (app.state.enemy ? { kind: 'defend' } : null),
    interval: hitInterval('defendHit'),
    done: () => !app.state.enemy,
  });
}

/** A repeating hit's pace: the server's wait between two hits, and a margin for the network. @param {string} name */
function hitInterval(name) {
  return Math.round(rules().cooldowns[name] * 1000) + 120;
}

/** @param {string} login */
export function strike(login) {
  const find = () => (app.state.players ?? []).find((/** @type {any} */ p) => p.login === login);
  /** @type {Pt | null} where the opponent stood at the last blow */
  let struck = null;
  startTask({
    label: `Дуэль: ${find()?.name ?? login}`,
    goal: () => {
      const p = find();
      return p ? { x: p.x, z: p.z } : null;
    },
    radius: 2.2,
    act: () => {
      const p = find();
      struck = p ? { x: p.x, z: p.z } : null;
      return p ? { kind: 'strike', other: login } : null;
    },
    interval: hitInterval('strikeHit'),
    // A knocked-out opponent is sent to their camp: gone from beside the player, the duel is over.
    done: (_notice, error) => {
      const p = find();
      return !error && (!p || (struck !== null && T.distance(p.x, p.z, struck.x, struck.z) > 2 * rules().reach.hit));
    },
  });
}

/** @param {string} login @param {boolean} enabled @param {Pt} camp */
export function ally(login, enabled, camp) {
  onceAt('Идём к лагерю', () => camp, rules().reach.ally - 4, () => ({ kind: 'ally', other: login, enabled }));
}

/** @param {any} b */
export function removeBuilding(b) {
  onceAt(`Снести: ${say(BUILDINGS, b.kind)}`, () => ({ x: b.x, z: b.z }), rules().buildings.removeReach - 0.5, () => {
    const index = app.state.buildings.findIndex((/** @type {any} */ o) => o.kind === b.kind && o.x === b.x && o.z === b.z);
    return index < 0 ? null : { kind: 'remove', index };
  });
}

/** @param {string} kind @param {Pt} p */
export function placementProblem(kind, p) {
  return placementOf(app.state, kind, p);
}

/** @param {string} kind @param {Pt} p */
export function build(kind, p) {
  const problem = placementProblem(kind, p);
  if (problem) return addNotice(problem, true);
  const at = { x: p.x, z: p.z };
  if (offline()) return addNotice(OFFLINE_REFUSAL, true);
  onceAt(`Стройка: ${say(BUILDINGS, kind)}`, () => at, rules().buildings.reach - 0.8, () => ({ kind: 'build', item: kind, x: at.x, z: at.z }));
  app.buildKind = null;
  app.spot = null;
  showBuildChoice();
}

/** Places the chosen building at the free spot nearest to the player (the keyboard's way). */
export function buildNearby() {
  const kind = app.buildKind, s = app.state;
  if (!kind || !s) return;
  const why = buildWhyNot(kind, s);
  if (why) return addNotice(`${why[0].toUpperCase()}${why.slice(1)}`, true);
  const spot = nearestSpot(s, kind);
  if (!spot) return addNotice('Нет свободного места в круге лагеря', true);
  build(kind, spot);
}

/**
 * Acts on what the player stands by (the keyboard's one action key): the nearest resource or
 * ore within reach is worked, a cave mouth or the cave's exit is taken, the invader is struck;
 * with a building chosen, it is placed nearby.
 */
export function actHere() {
  const s = app.state;
  if (!s || app.paused) return;
  if (app.buildKind) return buildNearby();
  const near = (/** @type {Pt} */ q) => T.distance(s.x, s.z, q.x, q.z);
  /** @type {{d: number, go: () => void} | null} */
  let best = null;
  const offer = (/** @type {number} */ d, /** @type {() => void} */ go) => {
    if (d <= ACT_RANGE && (!best || d < best.d)) best = { d, go };
  };
  if (!surface()) {
    for (let i = 0; i < T.ORE_SPOTS.length; i++) {
      const ore = T.oreAt(i, s.seed, s.cave.x, s.cave.z);
      const key = T.oreKey(i, s.cave.x, s.cave.z);
      if (!s.used?.[key]) offer(near(ore), () => gather(ore.kind, ore, key, i));
    }
    offer(near({ x: s.cave.x, z: s.cave.z + 1 }), () => caveAction());
  } else {
    if (s.enemy) offer(near(s.enemy), () => defend());
    const i = Math.trunc(s.x / T.RESOURCE_CELL), j = Math.trunc(s.z / T.RESOURCE_CELL);
    for (let di = -1; di <= 1; di++) {
      for (let dj = -1; dj <= 1; dj++) {
        const r = T.resource(i + di, j + dj, s.seed);
        const key = T.resourceKey(i + di, j + dj);
        if (s.used?.[key] || T.riverGap(s.seed, r.x, r.z) < T.RESOURCE_MIN_GAP) continue;
        offer(near(r), () => gather(r.kind, r, key, 0));
      }
    }
    const mouth = nearestCave();
    if (mouth) offer(near(mouth), () => onceAt('Идём к пещере', () => mouth, 2.6, () => ({ kind: 'cave', x: mouth.x, z: mouth.z })));
  }
  const chosen = /** @type {{d: number, go: () => void} | null} */ (best);
  if (chosen) chosen.go();
  else addNotice(`Рядом (до ${ACT_RANGE} шагов) нечего делать: подойдите к дереву, камню, ягодам или пещере`, true);
}

/** How far the action key looks for something to act on. */
const ACT_RANGE = 12;

/**
 * What a click or tap at a world point means.
 * @param {Pt} p @param {number} [slack] how much farther than the drawn shape still counts as a hit (a finger is wide)
 */
export function clickAt(p, slack = 1) {
  const s = app.state;
  if (!s || app.paused) return;
  if (app.buildKind) {
    if (slack === 1) return build(app.buildKind, p);
    // A finger hides the spot it touches: the place is shown with its verdict, and built on
    // only from the «Построить здесь» button.
    app.pointer = { x: p.x, z: p.z };
    app.spot = { x: p.x, z: p.z, problem: placementProblem(app.buildKind, p) };
    showSpot();
    requestDraw();
    return;
  }
  const near = (/** @type {Pt} */ q, /** @type {number} */ r) => T.distance(p.x, p.z, q.x, q.z) <= r * slack;
  if (!surface()) {
    for (let i = 0; i < T.ORE_SPOTS.length; i++) {
      const ore = T.oreAt(i, s.seed, s.cave.x, s.cave.z);
      if (near(ore, 0.9)) return gather(ore.kind, ore, T.oreKey(i, s.cave.x, s.cave.z), i);
    }
    if (near({ x: s.cave.x, z: s.cave.z + 1 }, 1.2)) return caveAction();
  } else {
    if (s.enemy && near(s.enemy, 1.2)) return defend();
    for (const o of s.players ?? []) if (near(o, 0.9)) return strike(o.login);
    const mouth = T.findCave(s.seed, p.x, p.z) ?? nearestCaveTo(p, slack);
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
  app.progress = null;
  if (T.distance(s.x, s.z, p.x, p.z) > LEG) return walkFar('Идём к отмеченному месту', p);
  app.task = null;
  showTask();
  walkTo(p);
}

/** A cave mouth drawn under the pointer. @param {Pt} p @param {number} slack */
function nearestCaveTo(p, slack) {
  const s = app.state;
  const ci = Math.trunc(p.x / T.CAVE_CELL), cj = Math.trunc(p.z / T.CAVE_CELL);
  for (let i = ci - 1; i <= ci + 1; i++) {
    for (let j = cj - 1; j <= cj + 1; j++) {
      const e = T.caveAt(i, j, s.seed);
      if (T.validPoint(e.x, e.z) && T.distance(p.x, p.z, e.x, e.z) < 1.1 * slack) return e;
    }
  }
  return null;
}
