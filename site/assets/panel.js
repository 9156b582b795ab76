// The panel beside (or, on a phone, below) the map: the player's numbers, stock, messages, squad,
// buildings, the market board and the buttons with their costs and waits. Every part is rebuilt
// only when its data changed, so a poll that repeats the last answer touches nothing on the page.
import { offline } from './connection.js';
import { clockText } from './limits.js';
import { byId, el, fill, show } from './dom.js';
import { addNotice } from './feed.js';
import { nameOf, renderOthers } from './others.js';
import { buildWhyNot, whyNot } from './reasons.js';
import { beds, buildCost, buildKinds, haveRules, jobsOf, rules, shortOf, upgradeCost } from './rules.js';
import { app, actNow, requestDraw, setPanelViews, surface, waits } from './state.js';
import { ally, removeBuilding, strike, walkFar } from './tasks.js';
import {
  BUILDINGS, ITEMS, JOBS, ROLES, TASKS, costText, ordered, say,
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

/**
 * Turns a control on, or off with the reason shown in its second line and told to assistive
 * technology. While the server is out of reach the outage owns the controls (connection.js).
 * A `soft` control stays choosable while off (a building the player cannot pay for yet may still
 * be looked at on the map, whose preview says why it cannot stand).
 * @param {HTMLButtonElement} b @param {string} reason @param {string} usual the second line when it can act
 * @param {boolean} [soft]
 */
export function honest(b, reason, usual, soft = false) {
  const small = b.querySelector('small');
  if (small) setText(small, reason || usual);
  b.classList.toggle('unable', soft && reason !== '');
  if (offline()) return;
  const off = reason !== '';
  const disabled = off && !soft;
  if (b.disabled !== disabled) b.disabled = disabled;
  if (off) b.setAttribute('aria-disabled', 'true');
  else b.removeAttribute('aria-disabled');
  b.title = reason;
}

/** @param {Record<string, number>} takes @param {Record<string, number>} gives */
function trade(takes, gives) {
  return `${costText(takes)} → ${costText(gives)}`;
}

/** The second line of each action button while it can act, from the rules. @param {any} s @returns {Record<string, string>} */
function usualLines(s) {
  const r = rules(), sv = r.services;
  const ore = (/** @type {string} */ item) => {
    /** @type {Record<string, number>} */
    const takes = {};
    for (const [k, n] of Object.entries(/** @type {Record<string, number>} */ (sv.smelt.takes))) takes[k === 'ore' ? item : k] = n;
    return trade(takes, sv.smelt.gives);
  };
  const recruit = (/** @type {string} */ role) => costText(r.recruit[role]?.cost ?? {});
  return {
    'btn-eat': `${costText(sv.eat.takes)} → +${sv.eat.health} ♥`,
    'btn-rest': `${costText(sv.rest.takes)} → +${sv.rest.health} ♥, раз в ${r.cooldowns.rest} с`,
    'btn-cook': trade(sv.cook.takes, sv.cook.gives),
    'btn-smelt-copper': ore('copper'),
    'btn-smelt-iron': ore('iron'),
    'btn-upgrade': costText(upgradeCost(s.level)),
    'btn-buy': trade(r.frontier.buy.takes, r.frontier.buy.gives),
    'btn-sell': trade(r.frontier.sell.takes, r.frontier.sell.gives),
    'btn-raid': `раз в ${r.cooldowns.postRaid} с; неудача −${r.frontier.raid.lossHealth} ♥`,
    'btn-alert': 'позвать лазутчика сейчас',
    'btn-defend': s.enemy ? `у лазутчика ${s.enemy.hp} ♥` : '',
    'btn-recruit-worker': recruit('worker'),
    'btn-recruit-guard': recruit('guard'),
    'btn-recruit-soldier': recruit('soldier'),
  };
}

/** @param {any} s */
function renderButtons(s) {
  for (const [id, usual] of Object.entries(usualLines(s))) {
    honest(/** @type {HTMLButtonElement} */ (byId(id)), whyNot(id, s, waits), usual);
  }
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
  // Raids come from the second level on; the server's wait says when the next one may.
  const calm = s.level >= 2 && !s.enemy ? waits.left('defence') : 0;
  setText(byId('next-raid'), calm ? `Следующий набег — не раньше чем через ${clockText(calm)}` : '');
  renderButtons(s);
  once('stock', [s.stock, s.capacity], () => {
    setText(byId('capacity'), `предел ${s.capacity} на каждый ресурс`);
    fill(byId('stock'), ...ordered(rules().goods).map((item) => {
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
    const b = rules().beds;
    setText(byId('beds-hint'), `Каждая палатка даёт ${b.perTent} койки (всего не больше ${b.max}). Работников нанимают у палатки, стражей и бойцов — у казармы.`);
  });
  once('buildings', s.buildings, () => {
    fill(byId('buildings'), ...s.buildings.map((/** @type {any} */ b) =>
      el('li', {}, say(BUILDINGS, b.kind), ' ', el('button', { type: 'button', class: 'small secondary', onclick: () => void demolish(b) }, 'Снести'))));
  });
  once('build', [s.stock, app.buildKind, s.buildings.length, s.cave], () => renderBuildMenu());
  renderOthers(s, {
    strike: (login) => strike(login),
    ally: (login, enabled, camp) => ally(login, enabled, camp),
    walk: (label, to) => walkFar(label, to),
  });
  // Stock changes redraw the board only when they change whether an offer can be taken.
  once('offers', [s.offers, s.login, s.offers.map((/** @type {any} */ o) => takeReason(s, o))], () => renderOffers(s));
}

/** Demolishing gives back only part of the price: the player says so first. @param {any} b */
async function demolish(b) {
  const refund = rules().blueprints[b.kind]?.refund ?? {};
  // The dialog's module is brought soon after the game is on screen: by a first click it is in.
  const { ask } = await import('./confirm.js');
  const ok = await ask(`Снести: ${say(BUILDINGS, b.kind).toLowerCase()}?`,
    `Вернётся только ${costText(refund) || 'ничего'}. Отменить это нельзя.`, 'Снести');
  if (ok) removeBuilding(b);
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
      const commit = () => {
        if (select.value === app.state?.units[i]?.job) return;
        actNow({ kind: 'job', index: i, job: select.value }, (_notice, error) => {
          if (!error) return;
          addNotice(error, true);
          // A refused change puts the list back to the job the unit really has.
          select.value = app.state?.units[i]?.job ?? select.value;
          select.blur();
        });
      };
      // Arrow keys on a closed list change its value at each press: the choice is sent when the
      // player commits it (Enter, or leaving the list), not once per key.
      let byKey = false;
      select.addEventListener('keydown', (e) => {
        if (e.key === 'Enter') {
          byKey = false;
          commit();
        } else if (e.key.startsWith('Arrow') || e.key === 'Home' || e.key === 'End' || e.key.startsWith('Page')) {
          byKey = true;
        }
      });
      select.addEventListener('change', () => {
        if (!byKey) commit();
      });
      select.addEventListener('blur', () => {
        if (byKey) commit();
        byKey = false;
      });
      row = el('li', {}, el('span', { class: 'unit-name' }), ' ', el('span', { class: 'unit-state' }), ' ', select);
      unitRows[i] = row;
      list.append(row);
    }
    setText(/** @type {HTMLElement} */ (row.querySelector('.unit-name')), `${u.name} (${say(ROLES, u.role)})`);
    const carrying = u.cargo ? `, несёт ${u.amount} ${say(ITEMS, u.cargo).toLowerCase()}` : '';
    setText(/** @type {HTMLElement} */ (row.querySelector('.unit-state')), `${say(TASKS, u.task)}, ${u.hp} ♥${carrying}`);
    const select = /** @type {HTMLSelectElement} */ (row.querySelector('select'));
    const jobs = jobsOf(u.role);
    if (select.dataset.role !== u.role) {
      select.dataset.role = u.role;
      fill(select, ...jobs.map((j) => el('option', { value: j }, say(JOBS, j))));
    }
    // A job that needs a building the camp lacks cannot be chosen, and says so.
    const kitchen = s.buildings.some((/** @type {any} */ b) => b.kind === 'cook');
    for (const o of select.options) {
      if (o.value !== 'cook' || o.disabled === !kitchen) continue;
      o.disabled = !kitchen;
      o.textContent = kitchen ? say(JOBS, 'cook') : `${say(JOBS, 'cook')} — нужна кухня`;
    }
    if (document.activeElement !== select && select.value !== u.job) select.value = u.job;
    // A unit carrying a load takes no new job until it has put the load in the store.
    const loaded = !!u.cargo;
    if (select.disabled !== loaded && !offline()) {
      select.disabled = loaded;
      select.title = loaded ? 'сначала отнесёт груз на склад' : '';
      if (loaded) select.setAttribute('aria-disabled', 'true');
      else select.removeAttribute('aria-disabled');
    }
  });
  while (unitRows.length > s.units.length) /** @type {HTMLElement} */ (unitRows.pop()).remove();
}

export function renderBuildMenu() {
  const s = app.state;
  if (!haveRules()) return;
  const box = byId('build');
  const kinds = buildKinds();
  // The buttons are made once and changed in place: a press or the focus is never lost to a
  // stock change arriving in between.
  if (box.childElementCount !== kinds.length) {
    fill(box, ...kinds.map((kind) => el('button', { type: 'button', 'data-build': kind, onclick: () => chooseBuilding(kind) },
      el('span', {}, say(BUILDINGS, kind)), el('small', {}))));
  }
  for (const e of box.children) {
    const b = /** @type {HTMLButtonElement} */ (e);
    const kind = b.dataset.build ?? '';
    b.classList.toggle('chosen', app.buildKind === kind);
    b.setAttribute('aria-pressed', String(app.buildKind === kind));
    honest(b, s ? buildWhyNot(kind, s) : '', costText(buildCost(kind)), true);
  }
  const touch = document.body.classList.contains('touch');
  show(byId('place-bar'), !!app.buildKind);
  setText(byId('build-hint'), app.buildKind
    ? `${touch ? 'Коснитесь места внутри круга лагеря, затем «Построить здесь»' : 'Щёлкните место внутри круга лагеря или нажмите E — ближайшее свободное'}. Зелёный — можно строить, Esc — отмена.`
    : 'Пунктирная кнопка — построить сейчас нельзя, причина на ней; место можно присмотреть заранее.');
}

/** @param {string} kind */
function chooseBuilding(kind) {
  app.buildKind = app.buildKind === kind ? null : kind;
  app.pointer = null;
  app.spot = null;
  renderBuildMenu();
  requestDraw();
  // On a phone the map is above the panel: bring it into view to pick the place.
  if (app.buildKind && document.body.classList.contains('touch')) byId('map').scrollIntoView({ block: 'start' });
}

/** Ends choosing a place for a building. */
export function cancelBuild() {
  app.buildKind = null;
  app.pointer = null;
  app.spot = null;
  renderBuildMenu();
  renderSpot();
  requestDraw();
}

/** The button that builds at the place chosen by touch; the preview above it says whether it can. */
export function renderSpot() {
  const spot = app.spot;
  const b = /** @type {HTMLButtonElement} */ (byId('btn-build-here'));
  show(b, !!(spot && app.buildKind));
  b.disabled = !spot || spot.problem !== '';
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
        : takeButton(s, o, after)))));
  show(byId('offers-empty'), s.offers.length === 0);
}

/** Why the player cannot take offer o now, or ''. @param {any} s @param {any} o */
function takeReason(s, o) {
  if (o.owner === s.login) return '';
  return shortOf({ [o.want]: o.price }, s.stock) || ((s.stock[o.give] ?? 0) + o.amount > rules().itemCeiling ? 'нет места на складе' : '');
}

/** «Обменять», off with the reason when the player cannot pay the price or store the goods. @param {any} s @param {any} o @param {(n: string, e: string) => void} after */
function takeButton(s, o, after) {
  const reason = takeReason(s, o);
  const b = /** @type {HTMLButtonElement} */ (el('button', { type: 'button', class: 'small', onclick: () => void take(o, after) }, 'Обменять'));
  honest(b, reason, '');
  return reason ? el('span', { class: 'take' }, b, ' ', el('small', { class: 'reason' }, reason)) : b;
}

/** Taking an offer cannot be undone: the player sees what moves first. @param {any} o @param {(n: string, e: string) => void} after */
async function take(o, after) {
  const { ask } = await import('./confirm.js');
  const ok = await ask('Обменять?', `Вы отдадите ${o.price} ${say(ITEMS, o.want).toLowerCase()} и получите ${o.amount} ${say(ITEMS, o.give).toLowerCase()} от ${nameOf(o.owner)}.`, 'Обменять');
  if (ok) actNow({ kind: 'accept', id: o.id }, after);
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

setPanelViews({ task: renderTask, buildMenu: renderBuildMenu, spot: renderSpot });
