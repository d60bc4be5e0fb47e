'use strict';
// The local service's constants, read from the one file the console's header and the page are made
// from: the first-choice port, the file that names the port taken, the manager's exit statuses.
module.exports = require('../../../config/local-service.json');
