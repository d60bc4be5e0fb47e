/*
 * Lets the page give up a native object by its number. The argument is checked in full before the
 * application's resource table is touched, and each way to fail has its own message.
 */
#include "services/resources/resources.h"

#include <limits>
#include <string>

namespace services {
namespace {

void close_resource(fw::App& app, fw::Call& call) {
  auto it = call.args.find("rid");
  if (it == call.args.end())
    return call.reply.fail(
        "invalid args `rid` for command `resources:close`: command resources:close missing "
        "required key rid");
  // The range is tested on the wide type, before the conversion to ResourceId could silently cut
  // the number. A fraction such as 1.5 fails the first test.
  if (!it->is_number_integer() || it->get<std::int64_t>() < 0 ||
      it->get<std::int64_t>() > std::numeric_limits<fw::ResourceId>::max())
    return call.reply.fail("invalid args `rid` for command `resources:close`: invalid value " +
                           it->dump() + ", expected a resource id");
  auto rid = it->get<fw::ResourceId>();
  if (!app.resources().close(rid))
    return call.reply.fail("resource id " + std::to_string(rid) + " is invalid");
  call.reply.ok(nullptr);
}

}  // namespace

fw::Service resources_service() {
  fw::Service service{"resources", {}};
  service.operations.emplace("close", close_resource);
  return service;
}

}  // namespace services
