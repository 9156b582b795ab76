// The first-session guide: a short sequence of goals, each checked against the snapshot, so it
// advances by itself as the player does what it says. Its progress is kept per login in the
// browser; it can be hidden and brought back.
import { byId, el, fill, show } from './dom.js';
import { haveRules, rules } from './rules.js';
import { costText } from './texts.js';

/**
 * @typedef {object} Goal
 * @property {string} title
 * @property {() => string} text read when shown, so its numbers are the rules' own
 * @property {(s: any, base: {wood: number}) => boolean} done
 */

/** @param {any} s @param {string} kind */
const has = (s, kind) => s.buildings.some((/** @type {any} */ b) => b.kind === kind);
/** A number of the rules, or a dash before they are known. @param {(r: import('./rules.js').Rules) => unknown} pick */
const n = (pick) => (haveRules() ? String(pick(rules())) : '…');

/** @type {Goal[]} */
export const GOALS = [
  {
    title: 'Добудьте древесину',
    text: () => 'Щёлкните по дереву у лагеря (на телефоне — коснитесь; с клавиатуры — подойдите и нажмите E): вы дойдёте до него и срубите его.',
    done: (s, base) => (s.stock.wood ?? 0) > base.wood,
  },
  {
    title: 'Постройте палатку',
    text: () => `В «Строительстве» выберите «Палатка» и укажите место внутри круга лагеря (или нажмите E). Каждая палатка — ещё ${n((r) => r.beds.perTent)} койки для отряда.`,
    done: (s) => has(s, 'tent'),
  },
  {
    title: 'Дайте работникам задания',
    text: () => 'В «Отряде» выберите работнику задание: рубить лес, добывать камень или собирать еду. Каждая ноша леса или камня стоит лагерю еду.',
    done: (s) => s.units.some((/** @type {any} */ u) => u.role === 'worker' && u.job !== 'idle'),
  },
  {
    title: 'Кухня и повар',
    text: () => `Постройте кухню и поставьте одного работника «Готовить»: он делает ${haveRules() ? `${costText(rules().services.cook.gives)} из ${costText(rules().services.cook.takes)}` : 'еду из древесины'}.`,
    done: (s) => has(s, 'cook') && s.units.some((/** @type {any} */ u) => u.job === 'cook'),
  },
  {
    title: 'Улучшите лагерь',
    text: () => 'С уровня 2 к лагерю приходят лазутчики: бьют вас, ранят стражей и крадут еду. '
      + 'Стражи и бойцы из казармы дерутся с ними, вышка расширяет их обзор, «Бить лазутчика» — ваш удар. Готовьтесь заранее.',
    done: (s) => s.level >= 2,
  },
  {
    title: 'Стража до набега',
    text: () => `Первый лазутчик придёт скоро. Постройте казарму и наймите стража (${haveRules() ? costText(rules().recruit.guard.cost) : '…'}); `
      + 'дайте ему задание «Патруль» — он встретит лазутчика у лагеря.',
    done: (s) => s.units.some((/** @type {any} */ u) => u.role !== 'worker'),
  },
  {
    title: 'Еда для отряда',
    text: () => 'Работники едят: без еды они голодают и встают. Поставьте работника «Собирать еду» — страница предупредит, когда еда на исходе.',
    done: (s) => s.units.some((/** @type {any} */ u) => u.job === 'forage'),
  },
  {
    title: 'Место на складе',
    text: () => `Склад лагеря держит по ${n((r) => r.capacity.base)} каждого ресурса; каждый склад — ещё ${n((r) => r.capacity.perStore)}. `
      + 'Когда места нет, работники ждут у склада. Постройте склад.',
    done: (s) => has(s, 'store'),
  },
  {
    title: 'Рынок',
    text: () => 'Лишнее меняют с другими игроками: откройте «Рынок» и выставьте предложение — например, древесину за монеты.',
    done: (s) => s.offers.some((/** @type {any} */ o) => o.owner === s.login),
  },
  {
    title: 'Дальше — сами',
    text: () => 'Лагерь стоит на ногах. Растите уровень, ищите руду в пещерах, плавьте металл и нанимайте бойцов. '
      + 'Помните: лагерь живёт, только пока вы в игре, — когда вас нет, он отдыхает.',
    done: () => false,
  },
];

/** Where a camp already past its first upgrade starts: the goals that prepare for raids. */
const AFTER_UPGRADE = 5;

/**
 * The goal to show: the first one not done, starting from `step`. The wood goal counts wood above
 * the amount held when it became current.
 * @param {any} s @param {{step: number, wood: number}} progress (changed)
 * @returns {number} index into GOALS; GOALS.length when all are done
 */
export function advance(s, progress) {
  while (progress.step < GOALS.length && GOALS[progress.step].done(s, progress)) {
    progress.step++;
    progress.wood = s.stock.wood ?? 0;
  }
  return progress.step;
}

/** @typedef {{step: number, wood: number, hidden: boolean}} Saved */

let key = '';
/** @type {Saved | null} */
let saved = null;
let shownStep = -1;

/** @param {string} login */
function load(login) {
  key = `orvane.guide.${login}`;
  try {
    const v = JSON.parse(localStorage.getItem(key) ?? 'null');
    if (v && typeof v.step === 'number') return /** @type {Saved} */ ({ step: v.step, wood: Number(v.wood) || 0, hidden: !!v.hidden });
  } catch {
    // a damaged entry starts the guide again
  }
  return null;
}

function store() {
  if (saved) localStorage.setItem(key, JSON.stringify(saved));
}

/** Follows a snapshot: loads the login's progress on the first one and shows the current goal. @param {any} s */
export function followGuide(s) {
  if (!saved || key !== `orvane.guide.${s.login}`) {
    // A camp already past its first upgrade needs no first-session guide.
    saved = load(s.login) ?? { step: s.level >= 2 ? AFTER_UPGRADE : 0, wood: s.stock.wood ?? 0, hidden: false };
    shownStep = -1;
  }
  const step = advance(s, saved);
  if (step === shownStep) return;
  shownStep = step;
  store();
  render();
}

export function resetGuideView() {
  saved = null;
  shownStep = -1;
}

function render() {
  if (!saved) return;
  const box = byId('guide');
  const finished = saved.step >= GOALS.length;
  show(box, !saved.hidden && !finished);
  show(byId('btn-guide'), saved.hidden && !finished);
  if (finished || saved.hidden) return;
  const goal = GOALS[saved.step];
  const last = saved.step === GOALS.length - 1;
  box.dataset.step = String(saved.step);
  box.replaceChildren(
    el('div', { class: 'row spread' },
      el('strong', {}, `Цель ${saved.step + 1} из ${GOALS.length}: ${goal.title}`),
      el('button', { type: 'button', class: 'small secondary', id: 'btn-guide-hide', onclick: () => hide(true) }, 'Скрыть')),
    el('p', {}, goal.text()),
    ...(last ? [el('button', { type: 'button', class: 'small', id: 'btn-guide-done', onclick: () => finish() }, 'Понятно')] : []));
}

/** The closing word read: the guide is over. */
function finish() {
  if (!saved) return;
  saved.step = GOALS.length;
  store();
  render();
}

/** @param {boolean} hidden */
export function hide(hidden) {
  if (!saved) return;
  saved.hidden = hidden;
  store();
  render();
}
