// The panel beside (or, on a phone, below) the map: the player's numbers, stock, messages, squad,
// buildings, the market board and the buttons with their costs and waits. Every part is rebuilt
// only when its data changed, so a poll that repeats the last answer touches nothing on the page.
import { clockText } from './cooldowns.js';
import { byId, el, fill, show } from './dom.js';
import { addNotice } from './feed.js';
import { nameOf, renderOthers } from './others.js';
import { app, actNow, requestDraw, surface, waits } from './state.js';
import { ally, removeBuilding, strike, walkFar } from './tasks.js';
import {
  BLUEPRINTS, BUILDINGS, GOODS, ITEMS, JOBS, JOBS_BY_ROLE, ROLES, TASKS, costText, say,
} from './texts.js';

/** @param {Element} e @param {string} text */
function setText(e, text) {
  if (e.textContent !== text) e.textContent = text;
}

/** @param {string} text */
export function setStatus(text) {
  setText(byId('status'), text);
}

export function renderTask() {
  const t = app.task;
  setText(byId('task'), t ? t.label : '');
  show(byId('task-cancel'), !!t);
  requestDraw();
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

/** Forgets what was shown, so a new session draws every part afresh. */
export function resetPanel() {
  for (const part of Object.keys(shown)) delete shown[part];
  for (const row of unitRows.splice(0)) row.remove();
  fill(byId('messages'));
  byId('where').textContent = '';
}

/** Camp upgrade cost from level L. @param {number} level */
export function upgradeCost(level) {
  return { wood: 12 * level, stone: 8 * level, food: 5 * level };
}

/** @param {any} s */
export function beds(s) {
  return Math.min(2 * s.buildings.filter((/** @type {any} */ b) => b.kind === 'tent').length + 2, 12);
}

/** @param {Record<string, number>} cost @param {any} s */
function affordable(cost, s) {
  return Object.entries(cost).every(([item, n]) => (s.stock[item] ?? 0) >= n);
}

/** Sets a button's second line and whether it is waiting. @param {string} id @param {string} text @param {boolean} waiting */
function sub(id, text, waiting) {
  const b = byId(id);
  setText(/** @type {Element} */ (b.querySelector('small')), text);
  b.classList.toggle('waiting', waiting);
}

/** @param {any} s */
function renderButtons(s) {
  const rest = waits.left('rest');
  sub('btn-rest', rest ? `ещё ${clockText(rest)}` : s.hp >= 100 ? 'здоровье полное' : '1 еда → +35 ♥, раз в 12 с', rest > 0 || s.hp >= 100);
  sub('btn-eat', s.hp >= 100 ? 'здоровье полное' : '2 еды → +25 ♥', s.hp >= 100 || (s.stock.food ?? 0) < 2);
  const raid = waits.left('raid');
  sub('btn-raid', raid ? `ещё ${clockText(raid)}` : 'раз в 45 с; неудача −35 ♥', raid > 0);
  const defense = waits.left('defense');
  sub('btn-alert', s.enemy ? 'лазутчик уже здесь' : defense ? `через ${clockText(defense)}` : 'позвать лазутчика сейчас', !!s.enemy || defense > 0);
  sub('btn-defend', s.enemy ? `у лазутчика ${s.enemy.hp} ♥` : 'лазутчика нет', !s.enemy);
  const cost = upgradeCost(s.level);
  const tent = s.buildings.some((/** @type {any} */ b) => b.kind === 'tent');
  sub('btn-upgrade', s.level >= 5 ? 'максимальный уровень' : `${costText(cost)}${tent ? '' : '; нужна палатка'}`,
    s.level >= 5 || !tent || !affordable(cost, s));
  setText(byId('btn-pvp').querySelector('span') ?? byId('btn-pvp'), s.pvp ? 'Дуэли: включены' : 'Дуэли: выключены');
  setText(byId('btn-cave').querySelector('span') ?? byId('btn-cave'), surface() ? 'Войти в пещеру' : 'Выйти из пещеры');
}

/** @param {any} s */
export function renderPanel(s) {
  setText(byId('who'), s.name);
  setText(byId('level'), String(s.level));
  setText(byId('hp'), String(s.hp));
  const width = `${Math.max(0, Math.min(100, s.hp))}%`;
  const bar = /** @type {HTMLElement} */ (byId('hp-bar'));
  if (bar.style.width !== width) bar.style.width = width;
  setText(byId('where'), `${s.x.toFixed(1)}, ${s.z.toFixed(1)}${surface() ? '' : ' · в пещере'}`);
  setText(byId('enemy'), s.enemy ? `Лазутчик у лагеря! Здоровье ${s.enemy.hp}` : '');
  renderButtons(s);
  once('stock', [s.stock, s.capacity], () => {
    setText(byId('capacity'), `предел ${s.capacity} на каждый ресурс`);
    fill(byId('stock'), ...GOODS.map((item) => {
      const n = s.stock[item] ?? 0;
      return el('tr', { class: item !== 'coins' && n >= s.capacity ? 'full' : '' },
        el('td', {}, say(ITEMS, item)), el('td', { class: 'num' }, `${n} / ${s.capacity}`));
    }));
  });
  once('messages', s.messages, () => {
    fill(byId('messages'), ...s.messages.slice().reverse().map((/** @type {any} */ m) =>
      el('li', {}, el('time', {}, new Date(m.at * 1000).toLocaleString('ru-RU')), ' ', m.text)));
  });
  renderUnits(s);
  once('beds', [s.units.length, beds(s)], () => {
    setText(byId('beds'), `${s.units.length} из ${beds(s)} коек`);
  });
  once('buildings', s.buildings, () => {
    fill(byId('buildings'), ...s.buildings.map((/** @type {any} */ b) =>
      el('li', {}, say(BUILDINGS, b.kind), ' ', el('button', { type: 'button', class: 'small secondary', onclick: () => removeBuilding(b) }, 'Снести'))));
  });
  once('build', [s.stock, app.buildKind, s.buildings.length], () => renderBuildMenu());
  renderOthers(s, {
    strike: (login) => strike(login),
    ally: (login, enabled, camp) => ally(login, enabled, camp),
    walk: (label, to) => walkFar(label, to),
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
      select.addEventListener('change', () => {
        actNow({ kind: 'job', index: i, job: select.value }, (_notice, error) => {
          if (!error) return;
          addNotice(error, true);
          // A refused change puts the list back to the job the unit really has.
          select.value = app.state?.units[i]?.job ?? select.value;
          select.blur();
        });
      });
      row = el('li', {}, el('span', { class: 'unit-name' }), ' ', el('span', { class: 'unit-state' }), ' ', select);
      unitRows[i] = row;
      list.append(row);
    }
    setText(/** @type {HTMLElement} */ (row.querySelector('.unit-name')), `${u.name} (${say(ROLES, u.role)})`);
    const carrying = u.cargo ? `, несёт ${u.amount} ${say(ITEMS, u.cargo).toLowerCase()}` : '';
    setText(/** @type {HTMLElement} */ (row.querySelector('.unit-state')), `${say(TASKS, u.task)}, ${u.hp} ♥${carrying}`);
    const select = /** @type {HTMLSelectElement} */ (row.querySelector('select'));
    const jobs = JOBS_BY_ROLE[u.role] ?? [u.job];
    if (select.dataset.role !== u.role) {
      select.dataset.role = u.role;
      fill(select, ...jobs.map((j) => el('option', { value: j }, say(JOBS, j))));
    }
    if (document.activeElement !== select && select.value !== u.job) select.value = u.job;
  });
  while (unitRows.length > s.units.length) /** @type {HTMLElement} */ (unitRows.pop()).remove();
}

export function renderBuildMenu() {
  const s = app.state;
  fill(byId('build'), ...Object.keys(BLUEPRINTS).map((kind) => {
    const cost = BLUEPRINTS[kind];
    const short = s && !affordable(cost, s);
    return el('button', {
      type: 'button',
      class: `${app.buildKind === kind ? 'chosen' : ''}${short ? ' waiting' : ''}`,
      'data-build': kind,
      onclick: () => {
        app.buildKind = app.buildKind === kind ? null : kind;
        renderBuildMenu();
        requestDraw();
      },
    }, el('span', {}, say(BUILDINGS, kind)), el('small', {}, costText(cost)));
  }));
  const touch = document.body.classList.contains('touch');
  setText(byId('build-hint'), app.buildKind
    ? `${touch ? 'Коснитесь' : 'Щёлкните'} места внутри круга лагеря${touch ? '' : ' (Esc — отмена)'}. Зелёный — можно строить.`
    : 'Кнопка бледнее — не хватает ресурсов.');
}

/** @param {any} s */
function renderOffers(s) {
  const after = (/** @type {string} */ _notice, /** @type {string} */ error) => marketAnswer(error);
  fill(byId('offers'), ...s.offers.map((/** @type {any} */ o) =>
    el('tr', {},
      el('td', {}, o.owner === s.login ? `${s.name} (вы)` : nameOf(o.owner)),
      el('td', {}, `${o.amount} ${say(ITEMS, o.give).toLowerCase()}`),
      el('td', {}, `${o.price} ${say(ITEMS, o.want).toLowerCase()}`),
      el('td', {}, o.owner === s.login
        ? el('button', { type: 'button', class: 'small', onclick: () => actNow({ kind: 'cancel', id: o.id }, after) }, 'Снять')
        : el('button', { type: 'button', class: 'small', onclick: () => actNow({ kind: 'accept', id: o.id }, after) }, 'Обменять')))));
  show(byId('offers-empty'), s.offers.length === 0);
}

/** Shows a refusal inside the market dialog, where the player is looking. @param {string} error */
function marketAnswer(error) {
  setText(byId('market-error'), error);
  if (error && !(/** @type {HTMLDialogElement} */ (byId('market')).open)) addNotice(error, true);
}

export function placeOffer() {
  const value = (/** @type {string} */ id) => /** @type {HTMLInputElement} */ (byId(id)).value;
  setText(byId('market-error'), '');
  actNow({
    kind: 'offer',
    item: value('offer-give'),
    other: value('offer-want'),
    amount: Math.trunc(Number(value('offer-amount'))) || 0,
    price: Math.trunc(Number(value('offer-price'))) || 0,
  }, (_notice, error) => marketAnswer(error));
}
