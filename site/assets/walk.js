// Walking the player in moves the server accepts: paths planned on the client's own terrain, and
// moves along them that fit the movement budget (limits.js) and pass the server's straight-line
// test, so no move is refused in normal play.
import { canTravel, distance, walkable, validPoint } from './terrain.js';

/** @typedef {{x: number, z: number}} Pt */

/**
 * The farthest point toward `to`, at most `budget` away, that passes the straight-line test; null
 * when not even a short move does.
 * @param {number} seed @param {Pt} from @param {Pt} to @param {number} budget @param {Pt} cave
 * @returns {Pt | null}
 */
export function reach(seed, from, to, budget, cave) {
  const d = distance(from.x, from.z, to.x, to.z);
  if (d < 0.01 || budget < 0.05) return null;
  let len = Math.min(budget, d);
  for (let tries = 0; tries < 6; tries++) {
    const p = len >= d ? { x: to.x, z: to.z } : { x: from.x + ((to.x - from.x) / d) * len, z: from.z + ((to.z - from.z) / d) * len };
    if (validPoint(p.x, p.z) && canTravel(seed, from.x, from.z, p.x, p.z, cave.x, cave.z)) return p;
    len /= 2;
    if (len < 0.05) break;
  }
  return null;
}

/**
 * One keyboard step in direction (dx, dz), turning around water like the units do.
 * @param {number} seed @param {Pt} from @param {number} dx @param {number} dz @param {number} budget @param {Pt} cave
 */
export function keyStep(seed, from, dx, dz, budget, cave) {
  const len = Math.hypot(dx, dz);
  if (len === 0) return null;
  for (const a of [0, 0.67, -0.67, 1.22, -1.22]) {
    const ux = (Math.cos(a) * dx - Math.sin(a) * dz) / len;
    const uz = (Math.sin(a) * dx + Math.cos(a) * dz) / len;
    const p = reach(seed, from, { x: from.x + ux * budget, z: from.z + uz * budget }, budget, cave);
    if (p && distance(from.x, from.z, p.x, p.z) > budget * 0.4) return p;
  }
  return null;
}

/**
 * A path of straight pieces from `from` to `goal`, each passing the straight-line test, found on a
 * grid around both points; null when none is found within the search area.
 * @param {number} seed @param {Pt} from @param {Pt} goal @param {Pt} cave
 * @param {{step?: number, pad?: number, maxNodes?: number}} [options]
 * @returns {Pt[] | null} waypoints after `from`, ending at the goal
 */
export function planPath(seed, from, goal, cave, options = {}) {
  const inCave = !(cave.x === 0 && cave.z === 0);
  const step = options.step ?? (inCave ? 0.5 : 1);
  const pad = options.pad ?? (inCave ? 4 : 48);
  const maxNodes = options.maxNodes ?? 60000;
  const ok = (/** @type {number} */ x, /** @type {number} */ z) => walkable(seed, x, z, cave.x, cave.z);
  const travel = (/** @type {Pt} */ a, /** @type {Pt} */ b) => canTravel(seed, a.x, a.z, b.x, b.z, cave.x, cave.z);
  if (!ok(goal.x, goal.z)) return null;
  if (travel(from, goal)) return [goal];

  const x0 = Math.min(from.x, goal.x) - pad;
  const z0 = Math.min(from.z, goal.z) - pad;
  const w = Math.ceil((Math.max(from.x, goal.x) + pad - x0) / step) + 1;
  const h = Math.ceil((Math.max(from.z, goal.z) + pad - z0) / step) + 1;
  if (w * h > maxNodes * 4) return null;
  const at = (/** @type {number} */ i, /** @type {number} */ j) => ({ x: x0 + i * step, z: z0 + j * step });
  const gi = Math.round((goal.x - x0) / step);
  const gj = Math.round((goal.z - z0) / step);

  // A* from every grid node that the start reaches in one straight move.
  const cost = new Float64Array(w * h).fill(Infinity);
  const parent = new Int32Array(w * h).fill(-1);
  const closed = new Uint8Array(w * h);
  /** @type {number[]} */
  const heap = [];
  /** @type {Float64Array} */
  const score = new Float64Array(w * h);
  const push = (/** @type {number} */ n) => {
    heap.push(n);
    let c = heap.length - 1;
    while (c > 0) {
      const p = (c - 1) >> 1;
      if (score[heap[p]] <= score[heap[c]]) break;
      [heap[p], heap[c]] = [heap[c], heap[p]];
      c = p;
    }
  };
  const pop = () => {
    const top = heap[0];
    const last = /** @type {number} */ (heap.pop());
    if (heap.length) {
      heap[0] = last;
      let c = 0;
      for (;;) {
        const l = 2 * c + 1, r = l + 1;
        let m = c;
        if (l < heap.length && score[heap[l]] < score[heap[m]]) m = l;
        if (r < heap.length && score[heap[r]] < score[heap[m]]) m = r;
        if (m === c) break;
        [heap[m], heap[c]] = [heap[c], heap[m]];
        c = m;
      }
    }
    return top;
  };
  const hcost = (/** @type {number} */ i, /** @type {number} */ j) => Math.hypot(i - gi, j - gj) * step;

  const si = Math.round((from.x - x0) / step);
  const sj = Math.round((from.z - z0) / step);
  for (let dj = -2; dj <= 2; dj++) {
    for (let di = -2; di <= 2; di++) {
      const i = si + di, j = sj + dj;
      if (i < 0 || j < 0 || i >= w || j >= h) continue;
      const p = at(i, j);
      if (!travel(from, p)) continue;
      const n = j * w + i;
      cost[n] = distance(from.x, from.z, p.x, p.z);
      score[n] = cost[n] + hcost(i, j);
      push(n);
    }
  }
  let found = -1;
  let visited = 0;
  while (heap.length && visited < maxNodes) {
    const n = pop();
    if (closed[n]) continue;
    closed[n] = 1;
    visited++;
    const i = n % w, j = (n - i) / w;
    const p = at(i, j);
    if (Math.abs(i - gi) <= 1 && Math.abs(j - gj) <= 1 && travel(p, goal)) {
      found = n;
      break;
    }
    for (let dj = -1; dj <= 1; dj++) {
      for (let di = -1; di <= 1; di++) {
        if (!di && !dj) continue;
        const a = i + di, b = j + dj;
        if (a < 0 || b < 0 || a >= w || b >= h) continue;
        const m = b * w + a;
        if (closed[m]) continue;
        const c = cost[n] + (di && dj ? Math.SQRT2 : 1) * step;
        if (c >= cost[m]) continue;
        const q = at(a, b);
        if (!travel(p, q)) continue;
        cost[m] = c;
        parent[m] = n;
        score[m] = c + hcost(a, b);
        push(m);
      }
    }
  }
  if (found < 0) return null;
  /** @type {Pt[]} */
  const nodes = [goal];
  for (let n = found; n >= 0; n = parent[n]) {
    const i = n % w;
    nodes.push(at(i, (n - i) / w));
  }
  nodes.reverse();
  // Pull the string: from each point jump to the farthest later point in straight sight.
  /** @type {Pt[]} */
  const path = [];
  let cur = from;
  let k = 0;
  while (k < nodes.length) {
    let far = k;
    for (let t = nodes.length - 1; t > k; t--) {
      if (travel(cur, nodes[t])) {
        far = t;
        break;
      }
    }
    path.push(nodes[far]);
    cur = nodes[far];
    k = far + 1;
  }
  return path;
}

/**
 * The next move along a path within the budget; drops waypoints already reached.
 * @param {number} seed @param {Pt} from @param {Pt[]} path (changed) @param {number} budget @param {Pt} cave
 * @returns {Pt | null | 'blocked'}
 */
export function nextMove(seed, from, path, budget, cave) {
  while (path.length && distance(from.x, from.z, path[0].x, path[0].z) < 0.02) path.shift();
  if (!path.length) return null;
  const p = reach(seed, from, path[0], budget, cave);
  if (p) return p;
  return budget < 0.3 ? null : 'blocked';
}
