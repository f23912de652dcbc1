// Looks at one page as a person does, in Debian's chromium driven through its DevTools protocol
// over a pipe (no port, no network): node drive.mjs PLAN.json, where the plan is
//   {"page": "/abs/report.html", "javascript": true,
//    "actions": [{"do": "viewport", "width": 1366, "height": 768},
//                {"do": "screenshot", "path": "/abs/first.png"},
//                {"do": "drag", "selector": "svg#timeline", "from": 0.2, "to": 0.5, "y": 0.2},
//                {"do": "click", "selector": "#focus-reset"},
//                {"do": "eval", "expr": "document.title"}]}
// and prints one JSON object: each action's result in order ("results"), the page's own errors
// ("page_errors") and every request the page tried beyond its own file ("requests"), which are
// refused. A failure prints {"error": "..."} and exits 1.
import fs from 'node:fs';
import puppeteer from 'puppeteer-core';

const plan = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const out = {results: [], page_errors: [], requests: []};
const browser = await puppeteer.launch({
  executablePath: process.env.CHROMIUM || '/usr/bin/chromium',
  pipe: true,
  headless: true,
  protocolTimeout: 60000,
  args: ['--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking',
         '--disable-component-update', '--disable-sync', '--font-render-hinting=none'],
});
try {
  const page = await browser.newPage();
  await page.setJavaScriptEnabled(plan.javascript !== false);
  await page.setRequestInterception(true);
  const own = 'file://' + plan.page;
  page.on('request', (r) => {
    if (r.url() === own || r.url().startsWith('data:')) return r.continue();
    out.requests.push(r.url());
    r.abort();
  });
  page.on('pageerror', (e) => out.page_errors.push(String(e.message || e)));
  page.on('console', (m) => { if (m.type() === 'error') out.page_errors.push(m.text()); });
  await page.setViewport({width: 1366, height: 768});
  await page.goto(own, {waitUntil: 'load', timeout: 30000});
  for (const a of plan.actions || []) {
    if (a.do === 'viewport') {
      await page.setViewport({width: a.width, height: a.height});
      out.results.push(null);
    } else if (a.do === 'screenshot') {
      await page.screenshot({path: a.path, fullPage: !!a.fullPage});
      out.results.push(a.path);
    } else if (a.do === 'drag' || a.do === 'click') {
      const el = await page.$(a.selector);
      if (!el) throw new Error('nothing on the page matches ' + a.selector);
      await el.scrollIntoView();
      const box = await el.boundingBox();
      const y = box.y + box.height * (a.y ?? 0.5);
      if (a.do === 'click') {
        await page.mouse.click(box.x + box.width * (a.x ?? 0.5), y);
      } else {
        await page.mouse.move(box.x + box.width * a.from, y);
        await page.mouse.down();
        const steps = 8;
        for (let i = 1; i <= steps; ++i)
          await page.mouse.move(box.x + box.width * (a.from + (a.to - a.from) * i / steps), y);
        await page.mouse.up();
      }
      out.results.push(box);
    } else if (a.do === 'eval') {
      out.results.push(await page.evaluate(a.expr));
    } else {
      throw new Error('unknown action ' + a.do);
    }
  }
} catch (e) {
  out.error = String(e && e.message || e);
} finally {
  await browser.close();
}
process.stdout.write(JSON.stringify(out));
process.exit(out.error ? 1 : 0);
