// The map's essentials in words, for players who cannot see the canvas: where the player is
// against their camp, the nearest other camp, and the threats in sight. Kept in a visually hidden
// live region; it is rewritten only when the words change, and position alone at most every few
// seconds, so a screen reader is not flooded while the player walks.
import { byId } from './dom.js';

/** @typedef {{login: string, name: string, x: number, z: number}} KnownCamp */

const WAY = ['к востоку', 'к юго-востоку', 'к югу', 'к юго-западу', 'к западу', 'к северо-западу', 'к северу', 'к северо-востоку'];
const QUIET_MS = 5000;

/** "12 м к северу" from a point to another (x to the east, z to the south). @param {number} dx @param {number} dz */
export function bearingText(dx, dz) {
  const d = Math.hypot(dx, dz);
  if (d < 2) return 'рядом';
  const i = ((Math.round(Math.atan2(dz, dx) / (Math.PI / 4)) % 8) + 8) % 8;
  return `${Math.round(d)} м ${WAY[i]}`;
}

/**
 * The essentials of snapshot s as sentences: the place, the nearest other camp, the threats.
 * @param {any} s @param {KnownCamp[]} camps known camps (the player's own left out here)
 * @returns {{place: string, threats: string}}
 */
export function mapWords(s, camps) {
  const inCave = !(s.cave.x === 0 && s.cave.z === 0);
  const fromCamp = bearingText(s.x - s.camp.x, s.z - s.camp.z);
  let place = inCave ? 'Вы в пещере.' : fromCamp === 'рядом' ? 'Вы у центра своего лагеря.' : `Вы в ${fromCamp} от своего лагеря.`;
  const other = camps.filter((c) => c.login !== s.login)
    .map((c) => ({ c, d: Math.hypot(c.x - s.x, c.z - s.z) }))
    .sort((a, b) => a.d - b.d)[0];
  if (other) place += ` Ближайший лагерь — ${other.c.name}: ${bearingText(other.c.x - s.x, other.c.z - s.z)}.`;
  const threats = [];
  if (s.enemy) threats.push(`лазутчик, ${s.enemy.hp} здоровья, ${bearingText(s.enemy.x - s.x, s.enemy.z - s.z)}`);
  for (const p of s.players ?? []) if (p.pvp && s.pvp) threats.push(`дуэлянт ${p.name}, ${bearingText(p.x - s.x, p.z - s.z)}`);
  return { place, threats: threats.length ? `Угрозы: ${threats.join('; ')}.` : 'Угроз не видно.' };
}

let saidThreats = '';
let saidAt = -Infinity;

/** Updates the hidden description of the map. @param {any} s @param {KnownCamp[]} camps */
export function describeMap(s, camps) {
  const { place, threats } = mapWords(s, camps);
  const box = byId('map-words');
  const now = performance.now();
  if (threats === saidThreats && now - saidAt < QUIET_MS) return;
  const text = `${place} ${threats}`;
  if (box.textContent === text) return;
  saidThreats = threats;
  saidAt = now;
  box.textContent = text;
}
