// Waits the server keeps: the rest at the fire, the raid on a frontier post and the camp's
// defence (an alert, and the earliest next raid). Their end moments come from the news route as
// the server's own Unix seconds beside its "now", and are kept on the page's clock, so a wrong
// clock on the player's machine does not shift them.

/** The waits the page shows, by the news route's names. */
export const WAIT_NAMES = /** @type {const} */ (['rest', 'raid', 'defence']);
/** @typedef {typeof WAIT_NAMES[number]} WaitName */

export class Cooldowns {
  /** @param {() => number} [clock] ms */
  constructor(clock = () => performance.now()) {
    this.clock = clock;
    /** @type {Map<string, number>} moment (ms, page clock) each wait ends */
    this.until = new Map();
  }

  /** A wait of `seconds` from now. @param {WaitName} name @param {number} seconds */
  start(name, seconds) {
    this.until.set(name, this.clock() + seconds * 1000);
  }

  /**
   * Takes the server's end moments: `ends` in its Unix seconds, `now` its own second.
   * @param {Partial<Record<WaitName, number>>} ends @param {number} now
   */
  fromServer(ends, now) {
    for (const name of WAIT_NAMES) {
      const end = ends[name];
      if (typeof end === 'number') this.start(name, Math.max(0, end - now));
    }
  }

  /** Whole seconds left of a wait, 0 when over or never started. @param {WaitName} name */
  left(name) {
    const end = this.until.get(name);
    if (end === undefined) return 0;
    const ms = end - this.clock();
    return ms > 0 ? Math.ceil(ms / 1000) : 0;
  }

  /** Whether any wait is still running. */
  running() {
    const now = this.clock();
    for (const end of this.until.values()) if (end > now) return true;
    return false;
  }

  clear() {
    this.until.clear();
  }
}

/** "0:42" for 42 seconds, "1:05" for 65. @param {number} seconds */
export function clockText(seconds) {
  const m = Math.floor(seconds / 60), s = seconds % 60;
  return `${m}:${String(s).padStart(2, '0')}`;
}
