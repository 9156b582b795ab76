// The first-session guide: a short sequence of goals, each checked against the snapshot, so it
// advances by itself as the player does what it says. Its progress is kept per login in the
// browser; it can be hidden and brought back.
import { byId, el, fill, show } from './dom.js';

/**
 * @typedef {object} Goal
 * @property {string} title
 * @property {string} text
 * @property {(s: any, base: {wood: number}) => boolean} done
 */

/** @type {Goal[]} */
export const GOALS = [
  {
    title: 'Добудьте древесину',
    text: 'Щёлкните по дереву у лагеря (на телефоне — коснитесь): вы дойдёте до него и срубите тремя ударами.',
    done: (s, base) => (s.stock.wood ?? 0) > base.wood,
  },
  {
    title: 'Постройте палатку',
    text: 'В «Строительстве» выберите «Палатка» и укажите место внутри круга лагеря. Каждая палатка — ещё 2 койки для отряда.',
    done: (s) => s.buildings.some((/** @type {any} */ b) => b.kind === 'tent'),
  },
  {
    title: 'Дайте работникам задания',
    text: 'В «Отряде» выберите работнику задание: рубить лес, добывать камень или собирать еду. Каждая ноша леса или камня стоит лагерю 1 еду.',
    done: (s) => s.units.some((/** @type {any} */ u) => u.role === 'worker' && u.job !== 'idle'),
  },
  {
    title: 'Кухня и повар',
    text: 'Постройте кухню и поставьте одного работника «Готовить»: он делает 5 еды из 1 древесины.',
    done: (s) => s.buildings.some((/** @type {any} */ b) => b.kind === 'cook') && s.units.some((/** @type {any} */ u) => u.job === 'cook'),
  },
  {
    title: 'Улучшите лагерь',
    text: 'С уровня 2 к лагерю приходят лазутчики: бьют вас (−15 здоровья), ранят стражей и крадут еду. '
      + 'Стражи и бойцы из казармы дерутся с ними, вышка расширяет их обзор, «Бить лазутчика» — ваш удар. Готовьтесь заранее.',
    done: (s) => s.level >= 2,
  },
];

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
    saved = load(s.login) ?? { step: s.level >= 2 ? GOALS.length : 0, wood: s.stock.wood ?? 0, hidden: false };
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
  box.dataset.step = String(saved.step);
  fill(box,
    el('div', { class: 'row spread' },
      el('strong', {}, `Цель ${saved.step + 1} из ${GOALS.length}: ${goal.title}`),
      el('button', { type: 'button', class: 'small secondary', id: 'btn-guide-hide', onclick: () => hide(true) }, 'Скрыть')),
    el('p', {}, goal.text));
}

/** @param {boolean} hidden */
export function hide(hidden) {
  if (!saved) return;
  saved.hidden = hidden;
  store();
  render();
}
