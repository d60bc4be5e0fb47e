'use strict';
// A screen reader's speech, written down: speech-dispatcher with its generic output module, whose
// synthesis command appends each utterance to a transcript file, and Orca with settings of its own
// in the environment's throw-away folders.
const fs = require('node:fs');
const path = require('node:path');

// speech-dispatcher reads only the user's configuration when there is one: this one knows a
// single output module. The generic module needs a voice per language and an audio output it can
// open (libao's null driver, chosen in ~/.libao), though it never plays anything.
function configure(env) {
  const transcript = path.join(env.root, 'transcript.txt');
  const config = path.join(env.env.XDG_CONFIG_HOME, 'speech-dispatcher');
  fs.mkdirSync(path.join(config, 'modules'), { recursive: true });
  // speech-dispatcher 0.12 (Debian 13) refuses to start when it cannot open its log there.
  const logDir = path.join(env.root, 'speechd-log');
  fs.mkdirSync(logDir);
  fs.writeFileSync(
    path.join(config, 'speechd.conf'),
    [
      'AddModule "transcript" "sd_generic" "transcript.conf"',
      'DefaultModule transcript',
      'DefaultLanguage "zh"',
      'AudioOutputMethod "libao"',
      `LogDir "${logDir}"`,
      'LogLevel 3',
      '',
    ].join('\n'),
  );
  // The module substitutes the text, its single quotes escaped, for $DATA inside '…'.
  fs.writeFileSync(
    path.join(config, 'modules', 'transcript.conf'),
    [
      `GenericExecuteSynth "printf '%s\\\\n' \\'$DATA\\' >> '${transcript}'"`,
      'GenericMaxChunkLength 4000',
      // Every language Orca may name, with its charset: any other is recoded to ISO 8859-1, and
      // Chinese then becomes question marks. Orca names the language of its own locale ("c").
      ...['c', 'en', 'zh'].flatMap((language) => [
        `GenericLanguage "${language}" "${language}" "utf-8"`,
        `AddVoice "${language}" "FEMALE1" "transcript-${language}"`,
      ]),
      'DefaultVoice "transcript-c"',
      '',
    ].join('\n'),
  );
  fs.writeFileSync(path.join(env.home, '.libao'), 'default_driver=null\n');
  return transcript;
}

// Orca's settings as its first start would write them, with speech on through speech-dispatcher,
// no braille and no sounds (neither exists here).
function orcaSettings(prefsDir) {
  fs.mkdirSync(prefsDir, { recursive: true });
  const settings = {
    general: {
      enableSpeech: true,
      speechServerFactory: 'orca.speechdispatcherfactory',
      speechServerInfo: null,
      enableBraille: false,
      enableSound: false,
      enableTutorialMessages: false,
    },
    profiles: { default: { profile: ['Default', 'default'], pronunciations: {}, keybindings: {} } },
    pronunciations: {},
    keybindings: {},
  };
  fs.writeFileSync(path.join(prefsDir, 'user-settings.conf'), JSON.stringify(settings, null, 2));
  // Orca runs this file from its settings folder at start: its debug log written line by line,
  // so that it is whole whenever Orca ends.
  fs.writeFileSync(
    path.join(prefsDir, 'orca-customizations.py'),
    'from orca import debug\nif debug.debugFile:\n    debug.debugFile.reconfigure(line_buffering=True)\n',
  );
}

function startOrca(env) {
  const prefsDir = path.join(env.env.XDG_DATA_HOME, 'orca');
  orcaSettings(prefsDir);
  const debugFile = path.join(env.root, 'orca-debug.txt');
  // A locale every machine has, so that the transcript's own words (role names) are the same on
  // every machine: Orca's messages in English, UTF-8 to speech-dispatcher.
  return env.spawn('orca', ['--debug', `--debug-file=${debugFile}`, `--user-prefs=${prefsDir}`], {
    env: { LANG: 'C.UTF-8', LC_ALL: '', LANGUAGE: '' },
  });
}

function lines(transcript) {
  if (!fs.existsSync(transcript)) return [];
  return fs.readFileSync(transcript, 'utf8').split('\n').filter(Boolean);
}

// speech-dispatcher hands on full-width punctuation as its ASCII form (，as ,): compare both
// sides in compatibility form.
const normal = (text) => text.normalize('NFKC').replace(/\s+/g, ' ').trim();

function heard(transcript, expected) {
  const spoken = lines(transcript).map(normal);
  if (expected instanceof RegExp) {
    const pattern = new RegExp(normal(expected.source), expected.flags);
    return spoken.find((line) => pattern.test(line));
  }
  return spoken.find((line) => line.includes(normal(expected)));
}

// Orca's debug log (every event it received and what it made of it), speech-dispatcher's log and
// the transcript, copied where asked before the environment's folders are removed.
function keepLogs(env, folder) {
  fs.mkdirSync(folder, { recursive: true });
  for (const name of ['orca-debug.txt', 'transcript.txt', 'speechd-log']) {
    const from = path.join(env.root, name);
    if (fs.existsSync(from)) fs.cpSync(from, path.join(folder, name), { recursive: true });
  }
}

module.exports = { configure, startOrca, lines, heard, keepLogs };
