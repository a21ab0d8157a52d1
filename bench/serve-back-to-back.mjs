// Serve mode answering the page's small commands one after another, as Chromium sends them over
// its kept connection: the next sent as soon as the last is answered. A small answer that waits
// for the browser's delayed acknowledgement costs some 40 ms; one sent at once, about a millisecond.
//
//   node bench/serve-back-to-back.mjs [N]      (N commands, 100 by default)
//   VELK_PROGRAMA=/other/build/velk-raruzu node bench/serve-back-to-back.mjs   (another build)
import { launchBrowser, newPage, startServe } from '../e2e/harness.js';
import { exigirEjecutable, navegacion, stats } from './lib.mjs';

const n = Number(process.argv[2] || 100);
exigirEjecutable();
const srv = await startServe(process.env.VELK_PROGRAMA ? { programa: process.env.VELK_PROGRAMA } : {});
const browser = await launchBrowser();
try {
  const page = await newPage(browser, srv.url);
  await navegacion(page).waitFor();
  const tiempos = await page.evaluate(async (cuantos) => {
    for (let i = 0; i < 10; i++) await window.velkHost.invoke('host_info', {});
    const out = [];
    for (let i = 0; i < cuantos; i++) {
      const t0 = performance.now();
      await window.velkHost.invoke('host_info', {});
      out.push(performance.now() - t0);
    }
    return out;
  }, n);
  console.log(`host_info from the page, back to back: ${stats(tiempos)}`);
} finally {
  await browser.close();
  await srv.stop();
}
