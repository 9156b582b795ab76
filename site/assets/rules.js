// Game rules the client applies before asking the server, so that previews and buttons show what
// the server will accept. The server stays the judge; these only mirror its tests.
import { BUILD_MIN_GAP, distance, riverGap, validPoint } from './terrain.js';
import { BLUEPRINTS } from './texts.js';

export const MAX_BUILDINGS = 28;

/**
 * Why a building of `kind` cannot stand at point p for the player of snapshot s, or '' when it
 * can. The player's own distance to the point is left out: the client walks there first.
 * @param {any} s snapshot @param {string} kind @param {{x: number, z: number}} p
 */
export function placementProblem(s, kind, p) {
  if (!(s.cave.x === 0 && s.cave.z === 0)) return 'Строить можно только на поверхности';
  if (!BLUEPRINTS[kind] || s.buildings.length >= MAX_BUILDINGS) return 'Достигнут лимит построек';
  if (!validPoint(p.x, p.z)) return 'Место вне мира';
  const fromCamp = distance(p.x, p.z, s.camp.x, s.camp.z);
  if (fromCamp > 12) return 'Слишком далеко от центра лагеря';
  if (fromCamp < 1.5) return 'Слишком близко к центру лагеря';
  for (const b of s.buildings) if (distance(p.x, p.z, b.x, b.z) < 2.3) return 'Слишком близко к другой постройке';
  if (riverGap(s.seed, p.x, p.z) < BUILD_MIN_GAP) return 'Слишком близко к реке';
  for (const [item, n] of Object.entries(BLUEPRINTS[kind])) if ((s.stock[item] ?? 0) < n) return 'Не хватает ресурсов';
  return '';
}
