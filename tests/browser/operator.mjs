// What the operator does, as clicks and keystrokes on the operator page.

export async function addTeams(page, names) {
  for (const name of names) {
    await page.fill('#teamName', name);
    await page.press('#teamName', 'Enter');
  }
  await page
    .locator('li.team')
    .nth(names.length - 1)
    .waitFor({ timeout: 3000 });
}

// A team's new name, committed with Enter as the host does.
export async function rename(page, i, name) {
  await team(page, i).locator('.tname').fill(name);
  await team(page, i).locator('.tname').press('Enter');
}

export function team(page, i) {
  return page.locator('li.team').nth(i);
}

export async function plus(page, i, times = 1) {
  for (let k = 0; k < times; k++) await team(page, i).locator('.plus').click();
}

// Writes the question privately, then shows it on the screens.
export async function setQuestion(page, text, answers, correct) {
  await writeQuestion(page, text, answers, correct);
  await showStaged(page);
}

export async function writeQuestion(page, text, answers, correct) {
  await page.fill('#qText', text);
  const inputs = page.locator('#answers .ans');
  for (let i = 0; i < 4; i++) await inputs.nth(i).fill(answers[i] || '');
  if (correct >= 0) await page.locator('input[name=correct]').nth(correct).check();
}

// Shows what is staged: the question, then the announcement, each with its
// own button.
export async function showStaged(page) {
  for (const id of ['#showStaged', '#noteShow']) if (await page.locator(id).isEnabled()) await page.click(id);
}

export async function showNote(page) {
  await page.click('#noteShow');
}

// Prepared questions from pasted cells: one round of questions with two
// answers each (Α right) and the given times.
export async function prepare(page, texts, time = '') {
  await page.click('#tabPrep');
  const rows = texts.map((t) => ['1', t, 'α', 'β', '', '', 'Α', time, ''].join('\t'));
  await page.fill('#paste', ['γύρος\tερώτηση\tΑ\tΒ\tΓ\tΔ\tσωστή\tχρόνος\tπόντοι', ...rows].join('\n'));
  await page.click('#pasteRead');
  await page.click('#importOk');
  await page
    .locator('.pq')
    .nth(texts.length - 1)
    .waitFor({ timeout: 3000 });
  await page.click('#tabLive');
}

export async function showOnScreens(page, view) {
  // The label, not the hidden radio: a click that something covers is retried.
  await page.locator(`label:has(> input[name=show][value=${view}])`).click();
}

export async function startTimer(page, seconds) {
  await page.fill('#tSecs', String(seconds));
  await page.press('#tSecs', 'Enter');
  await page.click('#tStart');
}

export async function choosePicture(page, png) {
  await page.setInputFiles('#picFile', { name: 'picture.png', mimeType: 'image/png', buffer: png });
  await page.locator('#picPreview').waitFor({ state: 'visible', timeout: 5000 });
}
