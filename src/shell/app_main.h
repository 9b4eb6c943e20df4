#pragma once

namespace quillora::shell {

// The body of the process entry: reads the command line and hands it to the run step.
int app_main(int argc, char** argv);

}  // namespace quillora::shell
