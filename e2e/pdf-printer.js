// A receipt printer the tests own: a private CUPS scheduler (its own socket, spool, logs and
// settings in a temporary folder, never the system's) with one queue that turns every job into a
// PDF through Debian's cups-pdf. The program reaches it through CUPS_SERVER.
//
// cups-pdf reads its settings only from /etc/cups/cups-pdf-<name>.conf, <name> taken from the
// queue's device address; the one file written there has a name of this run's own and is
// removed on stop, and it sends the PDFs, cups-pdf's log and its spool to the temporary folder.
import { spawn, execFileSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { randomBytes } from 'node:crypto';

const CUPSD = '/usr/sbin/cupsd';
const CUPS_PDF = '/usr/lib/cups/backend/cups-pdf';
const PPD = '/usr/share/ppd/cups-pdf/CUPS-PDF_opt.ppd';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** Why the PDF printer cannot run here, or null. cupsd runs cups-pdf as root only. */
export function sinImpresoraPdf() {
  if (process.getuid && process.getuid() !== 0) return 'needs root (cups-pdf runs only as root)';
  for (const f of [CUPSD, CUPS_PDF, PPD, '/usr/bin/pdfinfo', '/usr/bin/pdftotext']) {
    if (!existsSync(f)) return `missing ${f} (bash scripts/setup.sh installs it)`;
  }
  return null;
}

export async function startPdfPrinter({ nombre = 'VELK-Recibos' } = {}) {
  const dir = mkdtempSync(join(tmpdir(), 'velk-cups-'));
  const propio = `velk-prueba-${randomBytes(6).toString('hex')}`;
  const conf = `/etc/cups/cups-pdf-${propio}.conf`;
  const d = (x) => join(dir, x);
  for (const x of ['conf', 'conf/ppd', 'spool', 'cache', 'state', 'log', 'pdf', 'cups-pdf-log', 'cups-pdf-spool']) mkdirSync(d(x));
  chmodSync(dir, 0o755);
  // Filters run as the scheduler's unprivileged user: they need a temporary folder they can write.
  mkdirSync(d('tmp'));
  chmodSync(d('tmp'), 0o1777);
  const socket = d('cups.sock');
  writeFileSync(d('cups-files.conf'), [
    `ServerRoot ${d('conf')}`, `RequestRoot ${d('spool')}`, `TempDir ${d('tmp')}`, `CacheDir ${d('cache')}`,
    `StateDir ${d('state')}`, `ErrorLog ${d('log/error_log')}`, `AccessLog ${d('log/access_log')}`,
    `PageLog ${d('log/page_log')}`, 'SystemGroup root', 'Sandboxing Relaxed', '',
  ].join('\n'));
  writeFileSync(d('cupsd.conf'), [
    `Listen ${socket}`, 'LogLevel warn', 'WebInterface No', 'Browsing No', 'DefaultAuthType None',
    '<Location />', '  Order allow,deny', '  Allow all', '</Location>',
    '<Policy default>', '  <Limit All>', '    Order deny,allow', '  </Limit>', '</Policy>', '',
  ].join('\n'));
  writeFileSync(conf, [
    `Out ${d('pdf')}`, `AnonDirName ${d('pdf')}`, `Log ${d('cups-pdf-log')}`, `Spool ${d('cups-pdf-spool')}`,
    '',
  ].join('\n'));

  const cupsd = spawn(CUPSD, ['-f', '-c', d('cupsd.conf'), '-s', d('cups-files.conf')], { stdio: 'ignore' });
  const env = { ...process.env, CUPS_SERVER: socket };
  const stop = async () => {
    if (cupsd.exitCode === null && cupsd.signalCode === null) {
      const fin = new Promise((r) => cupsd.once('exit', r));
      cupsd.kill('SIGTERM');
      await Promise.race([fin, sleep(5000)]);
    }
    rmSync(conf, { force: true });
    rmSync(dir, { recursive: true, force: true });
  };
  try {
    for (let i = 0; i < 100 && !existsSync(socket); i++) await sleep(50);
    // The PDF's text must stay text (cups-filters' default turns it into outlines), so the
    // receipt can be read back.
    execFileSync('lpadmin', ['-p', nombre, '-E', '-v', `cups-pdf:/${propio}`, '-P', PPD,
      '-o', 'pdftops-renderer-default=pdftocairo'], { env, stdio: 'pipe' });
  } catch (e) {
    await stop();
    throw e;
  }

  const vistos = new Set();
  const pdfs = () => readdirSync(d('pdf')).filter((f) => f.endsWith('.pdf')).map((f) => join(d('pdf'), f));
  return {
    nombre,
    /** The environment that points a program at this scheduler. */
    env: { CUPS_SERVER: socket },
    /** How many PDFs were printed so far. */
    cuantos: () => pdfs().length,
    /** The next PDF printed (one not handed out before), once it is whole. */
    async siguiente(timeoutMs = 30000) {
      const fin = Date.now() + timeoutMs;
      while (Date.now() < fin) {
        for (const f of pdfs()) {
          if (vistos.has(f)) continue;
          try {
            execFileSync('pdfinfo', [f], { stdio: 'pipe' });
          } catch {
            continue;  // still being written
          }
          vistos.add(f);
          return f;
        }
        await sleep(100);
      }
      throw new Error(`no PDF printed within ${timeoutMs} ms; scheduler log:\n${readLog(d('log/error_log'))}`);
    },
    stop,
  };
}

function readLog(file) {
  try { return readFileSync(file, 'utf8').slice(-4000); } catch { return '(no log)'; }
}

const PT_POR_MM = 72 / 25.4;

/**
 * A printed PDF as measured: its pages, the first page's size in mm, its text as laid out, and
 * every word with its box in mm from the page's top left corner.
 */
export function leerPdf(file) {
  const info = execFileSync('pdfinfo', [file], { encoding: 'utf8' });
  const paginas = Number(info.match(/^Pages:\s+(\d+)/m)[1]);
  const [, w, h] = info.match(/^Page size:\s+([\d.]+) x ([\d.]+) pts/m);
  const texto = execFileSync('pdftotext', ['-layout', file, '-'], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
  const html = execFileSync('pdftotext', ['-bbox', file, '-'], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] });
  const palabras = [...html.matchAll(/<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)<\/word>/g)]
    .map((m) => ({ x0: m[1] / PT_POR_MM, y0: m[2] / PT_POR_MM, x1: m[3] / PT_POR_MM, y1: m[4] / PT_POR_MM,
      texto: m[5].replace(/&amp;/g, '&').replace(/&lt;/g, '<').replace(/&gt;/g, '>').replace(/&quot;/g, '"') }));
  return { paginas, anchoMm: w / PT_POR_MM, altoMm: h / PT_POR_MM, texto, palabras };
}
