'use strict';
// The dashboard's activities: short lines for the user, newest first, the last 50 kept.
const { timestamp } = require('./log');

const MAX_ACTIVITIES = 50;
const MAX_TEXT = 300;

function createActivityLog({ now = () => new Date() } = {}) {
  const entries = [];
  return {
    add(text) {
      entries.unshift({ time: timestamp(now()).slice(11, 19), text: String(text).slice(0, MAX_TEXT) });
      entries.length = Math.min(entries.length, MAX_ACTIVITIES);
    },
    list: () => entries.slice(),
  };
}

module.exports = { createActivityLog, MAX_ACTIVITIES };
