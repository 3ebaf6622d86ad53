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

export async function showStaged(page) {
  await page.click('#showStaged');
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
