'use strict';
require('./main').main();
