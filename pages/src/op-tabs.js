// One operator page per browser: the tab that holds the lock runs the game;
// another tab of the same browser waits behind a notice until the first one
// closes or the host asks for it there. The tab asked to give way stops
// taking changes, lets its last writes finish, then opens again as a
// waiting tab, so two tabs never change one game each on its own copy.
// Owns #tabBox.
import { $ } from './dom.js';
import { newId } from './model.js';

const LOCK = 'kalvori.operator';
const CHANNEL = 'kalvori.operator';
const STEAL_AFTER = 3000; // a tab that does not answer (frozen) is overruled

// Resolves once this tab runs the game. giveWay() is awaited before the
// lock goes to another tab; the page then reloads.
export function ownPage(giveWay) {
  const locks = typeof navigator !== 'undefined' && navigator.locks;
  if (!locks || typeof BroadcastChannel === 'undefined') return Promise.resolve();
  const channel = new BroadcastChannel(CHANNEL);
  return new Promise((resolve) => {
    let running = false;
    let asked = 0;
    const owned = () => {
      running = true;
      clearTimeout(asked);
      $('tabBox').hidden = true;
      resolve();
      // Held until another tab asks for it, or takes it.
      return new Promise((release) => {
        channel.onmessage = async (e) => {
          if (e.data !== 'yield') return;
          channel.onmessage = null;
          await giveWay();
          release();
          location.reload();
        };
      });
    };
    // Taken by another tab without asking (this one did not answer).
    const lost = () => {
      if (running) location.reload();
    };
    locks
      .request(LOCK, { ifAvailable: true }, (lock) => {
        if (lock) return owned();
        $('tabBox').hidden = false;
        const queued = new AbortController();
        locks.request(LOCK, { signal: queued.signal }, owned).catch(lost);
        $('tabHere').onclick = () => {
          $('tabHere').disabled = true;
          $('tabText').textContent = 'Η άλλη καρτέλα ολοκληρώνει ό,τι άλλαξε…';
          channel.postMessage('yield');
          asked = setTimeout(() => {
            queued.abort();
            locks.request(LOCK, { steal: true }, owned).catch(lost);
          }, STEAL_AFTER);
        };
        return undefined;
      })
      .catch(lost);
  });
}

// This browser's name among the browsers of the laptop, the same in all its
// tabs and kept across restarts (in localStorage: a few bytes, read at once
// at start): the state names the browser that publishes it, so that another
// browser's page knows it is not the publisher, even of the same game.
const BROWSER_KEY = 'kalvori.browser';
let browser = '';

export function browserId() {
  if (browser) return browser;
  try {
    browser = localStorage.getItem(BROWSER_KEY) || '';
    if (!/^[A-Za-z0-9_-]{1,64}$/.test(browser)) {
      browser = newId();
      localStorage.setItem(BROWSER_KEY, browser);
    }
  } catch (e) {
    browser = newId(); // no storage: a name for this page alone
  }
  return browser;
}
