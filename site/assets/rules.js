// The game's rule numbers, as the server's own rules document (GET /api/rules) gives them, and the
// rule tests the client applies before asking the server, so that previews and buttons show what
// the server will accept. The server stays the judge; nothing here is copied by hand.
import { distance, riverGap, validPoint } from './terrain.js';
import { shortText } from './texts.js';

/**
 * @typedef {Record<string, number>} Cost
 * @typedef {object} Rules the parts of the rules document the page reads
 * @property {{base: number, max: number, perTent: number}} beds
 * @property {Record<string, {cost: Cost, refund: Cost}>} blueprints
 * @property {{campInner: number, campOuter: number, max: number, reach: number, removeReach: number, riverGap: number, spacing: number}} buildings
 * @property {{base: number, perStore: number, ceiling: number}} capacity
 * @property {Record<string, number>} cooldowns
 * @property {{reach: number, buy: {gives: Cost, takes: Cost}, sell: {gives: Cost, takes: Cost}, raid: {lossHealth: number, win: Cost, chanceBase: number, chancePerLevel: number, chancePerSoldier: number, chanceTower: number}}} frontier
 * @property {number} fullHealth
 * @property {number} itemCeiling
 * @property {string[]} goods
 * @property {{worker: string[], defender: string[]}} jobs
 * @property {{max: number}} market
 * @property {{ally: number, hit: number}} reach
 * @property {Record<string, {at: string, cost: Cost}>} recruit
 * @property {Record<string, any>} services
 * @property {{at: string, costPerLevel: Cost, maxLevel: number, reach: number}} upgrade
 */

/** @type {Rules | null} */
let current = null;

/** The rules in force; only called once loadRules has answered. @returns {Rules} */
export function rules() {
  if (!current) throw new Error('rules not loaded');
  return current;
}

/** Whether the rules are known yet. */
export function haveRules() {
  return current !== null;
}

/** Takes a rules document (the page's fetch, or a test's fixture). @param {Rules} doc */
export function setRules(doc) {
  current = doc;
}

/**
 * Reads the rules document, trying again until the server answers; the browser keeps it and
 * revalidates it with its tag, so a reload costs a 304.
 * @param {() => boolean} [wanted] false stops the tries (the page left the game meanwhile)
 */
export async function loadRules(wanted = () => true) {
  while (!current && wanted()) {
    try {
      const r = await fetch('/api/rules', { cache: 'no-cache' });
      if (r.ok) {
        current = /** @type {Rules} */ (await r.json());
        break;
      }
    } catch {
      // out of reach: tried again below
    }
    await new Promise((res) => setTimeout(res, 2000));
  }
  return current;
}

/** Items of `cost` the stock lacks, with how many. @param {Cost} cost @param {Record<string, number>} stock */
export function lacking(cost, stock) {
  /** @type {Cost} */
  const out = {};
  for (const [item, n] of Object.entries(cost)) {
    const have = stock[item] ?? 0;
    if (have < n) out[item] = n - have;
  }
  return out;
}

/** '' when the stock pays `cost`, else "не хватает …". @param {Cost} cost @param {Record<string, number>} stock */
export function shortOf(cost, stock) {
  return shortText(lacking(cost, stock));
}

/** The building's price. @param {string} kind */
export function buildCost(kind) {
  return rules().blueprints[kind]?.cost ?? {};
}

/** The building kinds, in the order the menu lists them (the document sorts them by name). */
export function buildKinds() {
  const order = ['tent', 'fire', 'cook', 'store', 'tower', 'barracks', 'forge'];
  const kinds = Object.keys(rules().blueprints);
  return [...order.filter((k) => kinds.includes(k)), ...kinds.filter((k) => !order.includes(k))];
}

/** What the upgrade from `level` costs. @param {number} level */
export function upgradeCost(level) {
  /** @type {Cost} */
  const out = {};
  for (const [item, n] of Object.entries(rules().upgrade.costPerLevel)) out[item] = n * level;
  return out;
}

/** Beds of a camp. @param {any} s */
export function beds(s) {
  const b = rules().beds;
  return Math.min(b.perTent * s.buildings.filter((/** @type {any} */ x) => x.kind === 'tent').length + b.base, b.max);
}

/** The jobs a role may take. @param {string} role */
export function jobsOf(role) {
  const j = rules().jobs;
  return role === 'worker' ? j.worker : j.defender;
}

/**
 * Why a building of `kind` cannot stand at point p for the player of snapshot s, or '' when it
 * can. The player's own distance to the point is left out: the client walks there first.
 * @param {any} s snapshot @param {string} kind @param {{x: number, z: number}} p
 */
export function placementProblem(s, kind, p) {
  const b = rules().buildings;
  if (!(s.cave.x === 0 && s.cave.z === 0)) return 'Строить можно только на поверхности';
  if (!rules().blueprints[kind] || s.buildings.length >= b.max) return 'Достигнут лимит построек';
  if (!validPoint(p.x, p.z)) return 'Место вне мира';
  const fromCamp = distance(p.x, p.z, s.camp.x, s.camp.z);
  if (fromCamp > b.campOuter) return 'Слишком далеко от центра лагеря';
  if (fromCamp < b.campInner) return 'Слишком близко к центру лагеря';
  for (const o of s.buildings) if (distance(p.x, p.z, o.x, o.z) < b.spacing) return 'Слишком близко к другой постройке';
  if (riverGap(s.seed, p.x, p.z) < b.riverGap) return 'Слишком близко к реке';
  const short = shortOf(buildCost(kind), s.stock);
  return short ? `Н${short.slice(1)}` : '';
}

/**
 * The free spot nearest to the player where a building of `kind` may stand, for placing without
 * a pointer; null when there is none.
 * @param {any} s @param {string} kind
 */
export function nearestSpot(s, kind) {
  const b = rules().buildings;
  /** @type {{x: number, z: number} | null} */
  let best = null, bestD = Infinity;
  for (let dx = -b.campOuter; dx <= b.campOuter; dx += 0.5) {
    for (let dz = -b.campOuter; dz <= b.campOuter; dz += 0.5) {
      const p = { x: s.camp.x + dx, z: s.camp.z + dz };
      const d = distance(p.x, p.z, s.x, s.z);
      if (d >= bestD) continue;
      if (placementProblem(s, kind, p) !== '') continue;
      best = p;
      bestD = d;
    }
  }
  return best;
}
