// A tiny element builder: texts always go in as text nodes, never as markup, so player names and
// messages can hold anything.

/**
 * @param {string} tag
 * @param {Record<string, string | boolean | ((e: Event) => void)>} [attrs] class, data-*, on* handlers
 * @param {...(Node | string | null | undefined | false)} children
 * @returns {HTMLElement}
 */
export function el(tag, attrs = {}, ...children) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs)) {
    if (typeof v === 'function') e.addEventListener(k.slice(2), v);
    else if (v === false) continue;
    else if (v === true) e.setAttribute(k, '');
    else e.setAttribute(k, v);
  }
  for (const c of children) {
    if (c === null || c === undefined || c === false) continue;
    e.append(typeof c === 'string' ? document.createTextNode(c) : c);
  }
  return e;
}

/** @param {string} id */
export function byId(id) {
  const e = document.getElementById(id);
  if (!e) throw new Error(`missing element #${id}`);
  return e;
}

/** @param {Element} parent @param {...(Node | string)} children */
export function fill(parent, ...children) {
  parent.replaceChildren(...children);
}

/** Shows or hides an element through the hidden attribute. @param {Element} e @param {boolean} shown */
export function show(e, shown) {
  if (shown) e.removeAttribute('hidden');
  else e.setAttribute('hidden', '');
}

/** Closes every open dialog of the page (the session ended: the login form must be in sight). */
export function closeDialogs() {
  for (const d of document.querySelectorAll('dialog')) if (/** @type {HTMLDialogElement} */ (d).open) /** @type {HTMLDialogElement} */ (d).close();
}
