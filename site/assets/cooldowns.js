// Waits the server enforces but does not send: the rest at the fire (12 s), the raid on a frontier
// post (45 s) and the next invader after a raid ends (90 s). The page starts each wait when it sees
// the event that starts it on the server, so the time shown is never shorter than the real one.

/** Seconds of each wait, by name. */
export const WAITS = /** @type {const} */ ({ rest: 12, raid: 45, defense: 90 });

export class Cooldowns {
  /** @param {() => number} [clock] ms */
  constructor(clock = () => performance.now()) {
    this.clock = clock;
    /** @type {Map<string, number>} moment (ms) each wait ends */
    this.until = new Map();
  }

  /** @param {keyof typeof WAITS} name */
  start(name) {
    this.until.set(name, this.clock() + WAITS[name] * 1000);
  }

  /** Whole seconds left of a wait, 0 when over or never started. @param {keyof typeof WAITS} name */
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

/** @param {number} seconds */
export function clockText(seconds) {
  const m = Math.floor(seconds / 60), s = seconds % 60;
  return m ? `${m}:${String(s).padStart(2, '0')}` : `${s} с`;
}
