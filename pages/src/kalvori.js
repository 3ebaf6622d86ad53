// The operator's page: holds the game, lets the host prepare questions and
// run the night, and publishes what the screens may show. Each view is a
// module; this one starts them.
import { $ } from './dom.js';
import { buildStorage, giveWay, loadGame, redraw } from './op-game.js';
import { publishAll, publishFailed, serverAway, startPublishing } from './op-publish.js';
import { ownPage } from './op-tabs.js';
import { startStatus } from './op-status.js';
import { buildLive, refreshJoin, showLive } from './op-live.js';
import { buildBackups } from './op-backups.js';
import { buildKeys } from './op-keys.js';
import { buildPrep, showPrep } from './op-prep.js';
import { buildPreview } from './op-preview.js';
import { buildGrid, showGrid } from './op-grid.js';
import { buildRulesCards } from './op-rules.js';
import { buildPrint, showPrint } from './op-print.js';

const VIEWS = { live: showLive, prep: showPrep, grid: showGrid, print: showPrint };
const TABS = { live: 'tabLive', prep: 'tabPrep', grid: 'tabGrid', print: 'tabPrint' };

function view(name) {
  for (const k of Object.keys(VIEWS)) {
    VIEWS[k](k === name);
    $(TABS[k]).classList.toggle('on', k === name);
  }
  redraw();
}

// Until the views are built, a form sends nothing anywhere.
let ready = false;
document.addEventListener('submit', (e) => ready || e.preventDefault(), true);

// One tab of this browser runs the game, from what the browser stored.
async function start() {
  await ownPage(giveWay);
  await loadGame();
  buildStorage();
  buildLive();
  buildRulesCards();
  buildPreview();
  buildBackups();
  buildPrep();
  buildGrid();
  buildPrint();
  buildKeys();
  for (const k of Object.keys(TABS)) $(TABS[k]).addEventListener('click', () => view(k));
  redraw();
  startPublishing();
  refreshJoin();
  // A server that was away may have restarted with an empty state, and the
  // laptop may be on another network.
  startStatus((wasAway) => {
    if (wasAway || publishFailed()) publishAll();
    if (wasAway) refreshJoin();
  }, serverAway);
  ready = true;
  document.body.dataset.ready = '';
}

start();
