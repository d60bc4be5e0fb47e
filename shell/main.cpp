#include "config/settings.h"
#include "services/process/version_option.h"
#include "shell/run.h"

int main(int argc, char** argv) {
  // Answered before the single-instance check, so it works while the application runs.
  if (services::print_version_if_asked(argc, argv, config::settings())) return 0;
  shell::run(argc, argv);
}
