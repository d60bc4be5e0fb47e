'use strict';
// Metadata of the two extensions that ship with the Agent. They are always trusted; their code is
// in the tool-server module.
const AGENT_VERSION = '1.0.0';

const BUILTIN_EXTENSIONS = [
  {
    id: 'device-health',
    title: 'Device Health',
    description: 'Operating system, CPU, memory and uptime of this device (read only).',
    version: AGENT_VERSION,
    tools: [
      {
        name: 'device_health',
        description: 'Report the operating system, CPU, memory and uptime of this device.',
        inputSchema: { type: 'object', properties: {}, additionalProperties: false },
      },
    ],
  },
  {
    id: 'apply-patch',
    title: 'Apply Patch',
    changesFiles: true, // off after damage to the stored switches, until the user decides again
    description: 'Add, update, move or delete files with a "*** Begin Patch" envelope.',
    version: AGENT_VERSION,
    tools: [
      {
        name: 'apply_patch',
        description:
          'Apply a patch in the "*** Begin Patch" ... "*** End Patch" format. Relative paths are ' +
          'resolved against `cwd` (absolute), or the home folder. The whole patch is checked first; ' +
          'a patch that fails changes nothing.',
        inputSchema: {
          type: 'object',
          properties: { patch: { type: 'string' }, cwd: { type: 'string' } },
          required: ['patch'],
        },
      },
    ],
  },
];

const BUILTIN_IDS = new Set(BUILTIN_EXTENSIONS.map((e) => e.id));

module.exports = { AGENT_VERSION, BUILTIN_EXTENSIONS, BUILTIN_IDS };
