#pragma once

#include <thread>

namespace zumbelo {

// Reads the system's font list on a thread of its own. The first text laid out in the process
// reads it otherwise (the font configuration's files, then every installed font), in the path of
// the first frame; started right after the application object exists, the reading runs beside the
// loading of the first screen instead. The font database is safe to use from any thread.
// Joined when destroyed: keep it inside the application object's lifetime.
class FontListReader
{
public:
    FontListReader();
    ~FontListReader();
    FontListReader(const FontListReader &) = delete;
    FontListReader &operator=(const FontListReader &) = delete;

private:
    std::thread m_thread;
};

} // namespace zumbelo
