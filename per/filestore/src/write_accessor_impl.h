/*
 * Writes a file through one std::ofstream, which also answers the status queries; the path is kept
 * beside it because fsync flushes the stream and then syncs the file by its path.
 */
#pragma once

#include <fstream>
#include <string>

#include "ara/per/write_accessor.h"

namespace ara::per {

class WriteAccessorImpl : public WriteAccessor {
public:
    // A failed open raises nothing; it shows in fail(), so test the new object before use.
    WriteAccessorImpl(const std::string& path, OpenMode mode);

    std::streampos tell() override;
    void seek(std::streampos position) override;
    void seek(std::streamoff offset, SeekDirection direction) override;
    bool good() const override { return m_stream.good(); }
    bool eof() const override { return m_stream.eof(); }
    bool fail() const override { return m_stream.fail(); }
    bool bad() const override { return m_stream.bad(); }
    bool operator!() const override { return m_stream.fail(); }
    explicit operator bool() const override { return !m_stream.fail(); }
    void clear() override { m_stream.clear(); }

    void fsync() override;
    // Returns count or 0. A failure sticks, so later writes return 0 too until clear().
    std::streamsize write(const char* data, std::streamsize count) override;
    WriteAccessor& operator<<(const std::string& text) override;
    WriteAccessor& operator<<(Manipulator manipulator) override;
    WriteAccessor& flush() override;

private:
    void log(const char* operation) const;

    std::string m_path;
    std::ofstream m_stream;
};

} // namespace ara::per
