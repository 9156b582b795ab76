// Why an action cannot succeed right now, decided from the snapshot, the rules document and the
// server's waits: the panel turns a button off with this reason instead of letting the player
// walk somewhere to be refused. '' means the rules allow it now (the walk there still has to
// succeed). Pure functions, no page access.
import { clockText } from './limits.js';
import { beds, lacking, rules, shortOf, upgradeCost } from './rules.js';
import { shortText } from './texts.js';

/** @typedef {{left: (name: import('./limits.js').WaitName) => number}} Waits */

/** @param {any} s @param {string} kind */
function has(s, kind) {
  return s.buildings.some((/** @type {any} */ b) => b.kind === kind);
}

/** @param {any} s */
function onSurface(s) {
  return s.cave.x === 0 && s.cave.z === 0;
}

/** "нужна кухня" for each building kind a service or a recruit needs. */
const NEEDS = /** @type {Record<string, string>} */ ({
  cook: 'нужна кухня', forge: 'нужна кузница', fire: 'нужен костёр', tent: 'нужна палатка',
  barracks: 'нужна казарма', tower: 'нужна вышка', store: 'нужен склад',
});

/** @param {string} kind */
function need(kind) {
  return NEEDS[kind] ?? `нужна постройка ${kind}`;
}

/** @param {number} seconds */
function after(seconds) {
  return `через ${clockText(seconds)}`;
}

/** Room the store has left for an item. @param {any} s @param {string} item */
function room(s, item) {
  return s.capacity - (s.stock[item] ?? 0);
}

/**
 * Why a button's action cannot succeed now, or ''. Buttons without a rule of their own
 * (walks, the market, the duel switch) are always allowed.
 * @param {string} id the button's id @param {any} s snapshot @param {Waits} waits
 */
export function whyNot(id, s, waits) {
  const r = rules();
  const full = r.fullHealth;
  const sv = r.services;
  const surfaceOnly = (/** @type {() => string} */ fn) => (onSurface(s) ? fn() : 'выйдите из пещеры');
  switch (id) {
    case 'btn-eat':
      if (s.hp >= full) return 'здоровье полное';
      return shortOf(sv.eat.takes, s.stock);
    case 'btn-rest':
      return surfaceOnly(() => {
        if (!has(s, sv.rest.at)) return need(sv.rest.at);
        if (s.hp >= full) return 'здоровье полное';
        const short = shortOf(sv.rest.takes, s.stock);
        if (short) return short;
        const left = waits.left('rest');
        return left ? after(left) : '';
      });
    case 'btn-cook':
      return surfaceOnly(() => {
        if (!has(s, sv.cook.at)) return need(sv.cook.at);
        const short = shortOf(sv.cook.takes, s.stock);
        if (short) return short;
        return Object.entries(/** @type {Record<string, number>} */ (sv.cook.gives)).some(([item, n]) => room(s, item) < n) ? 'склад полон' : '';
      });
    case 'btn-smelt-copper':
    case 'btn-smelt-iron':
      return surfaceOnly(() => {
        const ore = id === 'btn-smelt-copper' ? 'copper' : 'iron';
        if (!has(s, sv.smelt.at)) return need(sv.smelt.at);
        /** @type {Record<string, number>} */
        const takes = {};
        for (const [item, n] of Object.entries(/** @type {Record<string, number>} */ (sv.smelt.takes))) takes[item === 'ore' ? ore : item] = n;
        const short = shortOf(takes, s.stock);
        if (short) return short;
        return Object.keys(sv.smelt.gives).some((item) => room(s, item) <= 0) ? 'склад полон' : '';
      });
    case 'btn-upgrade':
      if (s.level >= r.upgrade.maxLevel) return 'максимальный уровень';
      return surfaceOnly(() => (has(s, r.upgrade.at) ? shortOf(upgradeCost(s.level), s.stock) : need(r.upgrade.at)));
    case 'btn-buy':
      return surfaceOnly(() => {
        const short = shortOf(r.frontier.buy.takes, s.stock);
        if (short) return short;
        return Object.entries(r.frontier.buy.gives).some(([item, n]) => room(s, item) < n) ? 'склад полон' : '';
      });
    case 'btn-sell':
      return surfaceOnly(() => shortOf(r.frontier.sell.takes, s.stock));
    case 'btn-raid':
      return surfaceOnly(() => {
        const left = waits.left('raid');
        return left ? after(left) : '';
      });
    case 'btn-alert':
      return surfaceOnly(() => {
        if (!has(s, sv.alert.at)) return need(sv.alert.at);
        if (s.enemy) return 'лазутчик уже здесь';
        const left = waits.left('defence');
        return left ? after(left) : '';
      });
    case 'btn-defend':
      return s.enemy ? '' : 'лазутчика нет';
    case 'btn-recruit-worker':
    case 'btn-recruit-guard':
    case 'btn-recruit-soldier':
      return surfaceOnly(() => {
        const role = id.slice('btn-recruit-'.length);
        const rec = r.recruit[role];
        if (!rec) return 'неизвестная роль';
        if (!has(s, rec.at)) return need(rec.at);
        if (s.units.length >= beds(s)) return s.units.length >= r.beds.max ? 'отряд полон' : 'нет свободной койки: нужна палатка';
        return shortOf(rec.cost, s.stock);
      });
    default:
      return '';
  }
}

/** Why a building of `kind` cannot be chosen now, or ''. @param {string} kind @param {any} s */
export function buildWhyNot(kind, s) {
  const r = rules();
  if (!onSurface(s)) return 'выйдите из пещеры';
  if (s.buildings.length >= r.buildings.max) return 'достигнут лимит построек';
  return shortText(lacking(r.blueprints[kind]?.cost ?? {}, s.stock));
}
