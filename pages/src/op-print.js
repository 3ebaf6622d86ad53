// Printing: the teams' answer sheets, the host's sheet and the results, on A4.
import { $ } from './dom.js';

export function showPrint(on) {
  $('print').hidden = !on;
}

export function buildPrint() {}
