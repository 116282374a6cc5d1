// node run-dosbox-x.js CONFIG IN OUT SECONDS MARKER
//
// Runs one headless DOSBox-X session: every file below the folder IN goes on
// drive C: (paths relative to IN), CONFIG is the session's dosbox.conf, and
// the session ends when the file MARKER appears on C: or after SECONDS. Then
// every file on C: is written below the folder OUT, and the emulator's log
// to OUT/../dosbox-x.log as it comes. Exits with 0 when the marker appeared, 124 when the
// time ran out.
"use strict";
const fs = require("fs");
const path = require("path");

const [configFile, inFolder, outFolder, secondsText, marker] = process.argv.slice(2);
if (!marker) {
  process.stderr.write("usage: node run-dosbox-x.js CONFIG IN OUT SECONDS MARKER\n");
  process.exit(2);
}

require("emulators");
const emulators = globalThis.emulators;
emulators.pathPrefix = path.dirname(require.resolve("emulators")) + "/";

// The emulator's own folder on C: holds its configuration; it is no DOS file.
const OWN_FOLDER = ".jsdos";
// DOS gets only files from here; an empty folder holds this file, which no
// DOS program can name, and which is not copied out.
const FOLDER_KEEPER = ".keep";
// DOSBox-X keeps a DOS name's bytes from 80h on as these characters of code
// page 437 in the names of the files it writes; they are written out as the
// bytes DOS saw.
const CODE_PAGE_437_HIGH =
  "ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒáíóúñÑªº¿⌐¬½¼¡«»░▒▓│┤╡╢╖╕╣║╗╝╜╛┐" +
  "└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00A0";

function dosName(name) {
  const bytes = [];
  for (const character of name) {
    const high = CODE_PAGE_437_HIGH.indexOf(character);
    if (high >= 0) bytes.push(0x80 + high);
    else bytes.push(...Buffer.from(character, "utf8"));
  }
  return Buffer.from(bytes);
}

// How often the file tree is looked at for the marker.
const POLL_MILLISECONDS = 25;

function filesBelow(folder, prefix = "") {
  const entries = [];
  const inside = fs.readdirSync(folder, { withFileTypes: true });
  if (inside.length === 0 && prefix !== "") entries.push({ path: prefix + FOLDER_KEEPER, contents: new Uint8Array() });
  for (const entry of inside) {
    const relative = prefix + entry.name;
    const full = path.join(folder, entry.name);
    if (entry.isDirectory()) entries.push(...filesBelow(full, relative + "/"));
    else entries.push({ path: relative, contents: new Uint8Array(fs.readFileSync(full)) });
  }
  return entries;
}

function hasFile(tree, name) {
  return (tree.nodes || []).some((node) => node.nodes === null && node.name.toUpperCase() === name.toUpperCase());
}

// hostFolder is a Buffer: names may hold bytes that are no UTF-8.
async function copyOut(ci, node, hostFolder, dosPath) {
  fs.mkdirSync(hostFolder, { recursive: true });
  for (const child of node.nodes || []) {
    if ((dosPath === "" && child.name === OWN_FOLDER) || child.name === FOLDER_KEEPER) continue;
    const childPath = dosPath + child.name;
    const hostPath = Buffer.concat([hostFolder, Buffer.from("/"), dosName(child.name)]);
    if (child.nodes === null) {
      fs.writeFileSync(hostPath, await ci.fsReadFile(childPath));
    } else {
      await copyOut(ci, child, hostPath, childPath + "/");
    }
  }
}

async function main() {
  const logFile = path.join(outFolder, "..", "dosbox-x.log");
  fs.writeFileSync(logFile, "");
  const init = [{ dosboxConf: fs.readFileSync(configFile, "utf8"), jsdosConf: { version: "8" } }, ...filesBelow(inFolder)];
  const ci = await emulators.dosboxXNode(init);
  ci.events().onStdout((message) => fs.appendFileSync(logFile, message));
  const deadline = Date.now() + Number(secondsText) * 1000;
  let finished = false;
  while (!finished && Date.now() < deadline) {
    finished = hasFile(await ci.fsTree(), marker);
    if (!finished) await new Promise((resolve) => setTimeout(resolve, POLL_MILLISECONDS));
  }
  await copyOut(ci, await ci.fsTree(), Buffer.from(outFolder), "");
  await ci.exit();
  return finished ? 0 : 124;
}

main().then(
  (code) => process.exit(code),
  (error) => {
    process.stderr.write(String(error && error.stack ? error.stack : error) + "\n");
    process.exit(1);
  },
);
