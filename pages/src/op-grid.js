// The marking grid: a paper round's teams by questions, ticked by keyboard
// and applied in one step.
import { $ } from './dom.js';

export function showGrid(on) {
  $('grid').hidden = !on;
}

export function buildGrid() {}
