#pragma once

#include <fstream>
#include <string>

#include "ara/per/read_write_accessor.h"

namespace ara::per {

// Every read or write starts at the shared position and stores where the
// stream ended up, so reading and writing move one position.
class ReadWriteAccessorImpl : public ReadWriteAccessor {
public:
    // Opens with exactly the given mode: in | out needs an existing file.
    ReadWriteAccessorImpl(const std::string& path, OpenMode mode);

    // After the end of the file was hit the position is unknown; the file
    // size is reported then.
    std::streampos tell() override;
    // Only stores the position; the next operation moves there.
    void seek(std::streampos position) override;
    void seek(std::streamoff offset, SeekDirection direction) override;
    bool good() const override { return m_stream.good(); }
    bool eof() const override { return m_stream.eof(); }
    bool fail() const override { return m_stream.fail(); }
    bool bad() const override { return m_stream.bad(); }
    bool operator!() const override { return m_stream.fail(); }
    explicit operator bool() const override { return !m_stream.fail(); }
    void clear() override { m_stream.clear(); }

    std::streamsize read(char* buffer, std::streamsize count) override;
    ReadAccessor& getline(std::string& line, char delimiter) override;
    ReadAccessor& operator>>(std::string& word) override;

    void fsync() override;
    std::streamsize write(const char* data, std::streamsize count) override;
    WriteAccessor& operator<<(const std::string& text) override;
    WriteAccessor& operator<<(Manipulator manipulator) override;
    WriteAccessor& flush() override;

private:
    void log(const char* operation) const;
    void to_shared_position_for_reading();
    void to_shared_position_for_writing();

    std::string m_path;
    std::fstream m_stream;
    std::streampos m_position;
};

} // namespace ara::per
