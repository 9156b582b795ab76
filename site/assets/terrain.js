// The seeded ground, computed exactly as the server computes it. Nothing here is stored: rivers,
// bridges, ridges, caves, ore veins, resources and frontier posts all follow from the world's seed,
// and the server checks the points that actions name against its own answers with tolerances as
// small as 0.12 units, so every constant and every rounding rule below must match bit for bit.
//
// Integer rules: remainders are truncated (the sign of the dividend, as JavaScript's %), and the
// hash works on the low 32 bits, which Math.imul and ToInt32 give exactly for any safe integer.

export const WORLD_SIZE = 2500;
export const CAVE_CELL = 64;
export const RESOURCE_CELL = 5;
export const FRONTIER_SQUARE = 32;

/** @typedef {{x: number, z: number}} Pt */

/** The eight ore places of every cave, as offsets from its entrance. */
export const ORE_SPOTS = /** @type {const} */ ([
  [-3, 9], [2, 11], [6, 12], [-8, 14], [-7, 18], [1, 20], [5, 19], [-3, 17],
]);

/** Resource kinds in the order the hash picks them. */
const RESOURCE_KINDS = ['wood', 'wood', 'stone', 'food'];

/**
 * @param {number} x
 * @param {number} z
 */
export function validPoint(x, z) {
  return x >= 0 && x < WORLD_SIZE && z >= 0 && z < WORLD_SIZE;
}

/**
 * @param {number} ax @param {number} az @param {number} bx @param {number} bz
 */
export function distance(ax, az, bx, bz) {
  return Math.hypot(ax - bx, az - bz);
}

/**
 * The shared integer mixer. Only the low 31 bits survive each masking, so 32-bit wrap-around
 * arithmetic gives the same values as the 64-bit definition.
 * @param {number} a @param {number} b @param {number} s
 * @returns {number} 0 .. 2^31 - 1
 */
export function hash(a, b, s) {
  let h = (Math.imul(a | 0, 374761393) + Math.imul(b | 0, 668265263) + Math.imul(s | 0, 69069)) & 0x7fffffff;
  h = Math.imul((h >>> 13) ^ h, 1274126177) & 0x7fffffff;
  return (h ^ (h >>> 16)) >>> 0;
}

/**
 * z of river k's centre line at x.
 * @param {number} k @param {number} seed @param {number} x
 */
export function riverAt(k, seed, x) {
  const c = 0.017 * (seed % 997) + 1.9 * k;
  return 30 + 112 * k + 9 * Math.sin(0.026 * x + c) + 4 * Math.sin(0.062 * x - c);
}

/**
 * Distance in z to the centre line of the river whose mean line is nearest.
 * @param {number} seed @param {number} x @param {number} z
 */
export function riverGap(seed, x, z) {
  const k = Math.floor((z - 30) / 112 + 0.5);
  return Math.abs(z - riverAt(k, seed, x));
}

/**
 * @param {number} seed @param {number} x
 */
export function bridge(seed, x) {
  const s = (seed % 23) + x;
  const n = Math.floor(s / 36 + 0.5);
  return Math.abs(s - 36 * n) < 1.45;
}

/**
 * Ridge strength, 0 .. 1.
 * @param {number} seed @param {number} x @param {number} z
 */
export function ridge(seed, x, z) {
  const d = 0.009 * (seed % 991);
  const a = Math.pow(Math.max(0, Math.sin(1.8 * Math.sin(0.017 * z + d) + 0.02 * x + d)), 5);
  const w = (Math.sin(0.025 * z - d) + 1) * 0.5;
  const b = 0.29 + 0.71 * (w * w);
  return a * b;
}

/**
 * @param {number} seed @param {number} x @param {number} z
 */
export function campGround(seed, x, z) {
  return riverGap(seed, x, z) > 9 && ridge(seed, x, z) < 0.5;
}

/**
 * Entrance of the cave of cave cell (cx, cz); always at a .5 fraction.
 * @param {number} cx @param {number} cz @param {number} seed
 * @returns {Pt}
 */
export function caveAt(cx, cz, seed) {
  const h = hash(cx, cz, seed + 647);
  const x = CAVE_CELL * cx + ((h >>> 6) % 30) + 15 + 0.5;
  let z = CAVE_CELL * cz + ((h >>> 10) % 30) + 13 + 0.5;
  for (let i = 0; i < 12 && riverGap(seed, x, z) < 4; i++) z += 1;
  return { x, z };
}

/**
 * @param {number} x @param {number} z
 */
export function caveKey(x, z) {
  return `${Math.floor(x).toFixed(0)}:${Math.floor(z).toFixed(0)}`;
}

/**
 * @param {number} index @param {number} caveX @param {number} caveZ
 */
export function oreKey(index, caveX, caveZ) {
  return `ore:${caveKey(caveX, caveZ)}:${index}`;
}

/**
 * @param {number} index 0..7
 * @param {number} seed @param {number} caveX @param {number} caveZ
 * @returns {{kind: string, x: number, z: number}}
 */
export function oreAt(index, seed, caveX, caveZ) {
  const h = hash(Math.trunc(caveX), Math.trunc(caveZ), seed + index);
  const [dx, dz] = ORE_SPOTS[index];
  return { kind: h % 2 === 0 ? 'copper' : 'iron', x: caveX + dx, z: caveZ + dz };
}

/**
 * The fixed floor plan shared by every cave, in the cave's own frame.
 * @param {number} x @param {number} z @param {number} caveX @param {number} caveZ
 */
export function caveFloor(x, z, caveX, caveZ) {
  const dx = x - caveX;
  const dz = z - caveZ;
  if (Math.abs(dx) < 1.75 && dz >= 0 && dz < 9) return true;
  if ((dx / 5.2) ** 2 + ((dz - 10) / 4.2) ** 2 < 1) return true;
  if (dx > -8 && dx < 7.4 && dz > 10.5 && dz < 15) return true;
  if (((dx + 6.2) / 4.8) ** 2 + ((dz - 16) / 4.5) ** 2 < 1) return true;
  if (Math.abs(dx) < 3 && dz > 12 && dz < 20) return true;
  return ((dx - 2.4) / 6.1) ** 2 + ((dz - 19) / 3.5) ** 2 < 1;
}

/**
 * True where a walker may stand; a cave point of (0, 0) is the surface.
 * @param {number} seed @param {number} x @param {number} z @param {number} caveX @param {number} caveZ
 */
export function walkable(seed, x, z, caveX, caveZ) {
  if (!validPoint(x, z)) return false;
  if (caveX === 0 && caveZ === 0) return riverGap(seed, x, z) >= 2.8 || bridge(seed, x);
  return caveFloor(x, z, caveX, caveZ);
}

/**
 * The straight-line test the server applies to every move; the start point is never tested.
 * @param {number} seed @param {number} fromX @param {number} fromZ @param {number} toX
 * @param {number} toZ @param {number} caveX @param {number} caveZ
 */
export function canTravel(seed, fromX, fromZ, toX, toZ, caveX, caveZ) {
  if (!walkable(seed, toX, toZ, caveX, caveZ)) return false;
  const n = Math.ceil(distance(fromX, fromZ, toX, toZ) / 0.48);
  for (let i = 1; i < n; i++) {
    const x = (toX - fromX) * (i / n) + fromX;
    const z = (toZ - fromZ) * (i / n) + fromZ;
    if (!walkable(seed, x, z, caveX, caveZ)) return false;
  }
  return true;
}

/**
 * @param {number} seed @param {number} x @param {number} z
 * @returns {Pt}
 */
export function leaveWater(seed, x, z) {
  if (walkable(seed, x, z, 0, 0)) return { x, z };
  for (let d = 1; d <= 16; d++) {
    if (walkable(seed, x, z + d, 0, 0)) return { x, z: z + d };
    if (walkable(seed, x, z - d, 0, 0)) return { x, z: z - d };
  }
  return { x, z };
}

/**
 * @param {number} seed @param {number} x @param {number} z @param {number} gap
 * @returns {Pt}
 */
export function dryPoint(seed, x, z, gap) {
  if (riverGap(seed, x, z) >= gap) return { x, z };
  for (let d = 1; d <= 25; d++) {
    if (validPoint(x, z + d) && riverGap(seed, x, z + d) >= gap) return { x, z: z + d };
    if (validPoint(x, z - d) && riverGap(seed, x, z - d) >= gap) return { x, z: z - d };
  }
  return { x, z };
}

/**
 * The cave entrance within 0.12 of (x, z), or null.
 * @param {number} seed @param {number} x @param {number} z
 * @returns {Pt | null}
 */
export function findCave(seed, x, z) {
  const ci = Math.trunc(x / CAVE_CELL);
  const cj = Math.trunc(z / CAVE_CELL);
  for (let cx = ci - 1; cx <= ci + 1; cx++) {
    for (let cz = cj - 1; cz <= cj + 1; cz++) {
      const e = caveAt(cx, cz, seed);
      if (validPoint(e.x, e.z) && distance(e.x, e.z, x, z) < 0.12) return e;
    }
  }
  return null;
}

/**
 * The frontier post of square (i, j).
 * @param {number} i @param {number} j @param {number} seed
 * @returns {Pt}
 */
export function frontier(i, j, seed) {
  const h = hash(i, j, seed + 223);
  const x = FRONTIER_SQUARE * i + ((h >>> 5) % 13) + 9 + 0.5;
  const z = FRONTIER_SQUARE * j + ((h >>> 9) % 13) + 9 + 0.5;
  return dryPoint(seed, x, z, 4);
}

/**
 * The resource of cell (i, j); also in the water, where callers treat it as absent.
 * @param {number} i @param {number} j @param {number} seed
 * @returns {{kind: string, x: number, z: number}}
 */
export function resource(i, j, seed) {
  const h = hash(i, j, seed);
  const kind = h % 29 === 0 ? 'cache' : RESOURCE_KINDS[h & 3];
  const x = RESOURCE_CELL * i + ((h >>> 5) % 3) + 1 + 0.5;
  const z = RESOURCE_CELL * j + ((h >>> 9) % 3) + 1 + 0.5;
  return { kind, x, z };
}

/**
 * @param {number} i @param {number} j
 */
export function resourceKey(i, j) {
  return `${i}:${j}`;
}

/** A resource under water (closer than this to a river's centre) cannot be taken. */
export const RESOURCE_MIN_GAP = 3.35;
/** Buildings need at least this distance from a river's centre line. */
export const BUILD_MIN_GAP = 3.55;

/**
 * One step of walking on the surface toward a goal, turning around water.
 * @param {number} seed @param {number} x @param {number} z @param {number} goalX
 * @param {number} goalZ @param {number} speed @param {number} seconds
 * @returns {Pt}
 */
export function stepToward(seed, x, z, goalX, goalZ, speed, seconds) {
  const d = distance(x, z, goalX, goalZ);
  if (d < 0.06) return { x, z };
  const step = Math.min(speed * seconds, d);
  const ux = ((goalX - x) / d) * step;
  const uz = ((goalZ - z) / d) * step;
  for (const a of [0, 0.67, -0.67, 1.22, -1.22]) {
    const cx = x + (Math.cos(a) * ux - Math.sin(a) * uz);
    const cz = z + (Math.sin(a) * ux + Math.cos(a) * uz);
    if (canTravel(seed, x, z, cx, cz, 0, 0)) return { x: cx, z: cz };
  }
  return { x, z };
}
