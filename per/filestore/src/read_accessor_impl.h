/*
 * Reads a file through one std::ifstream whose state flags answer all queries, so a failed opening
 * or read stays visible until clear().
 */
#pragma once

#include <fstream>
#include <string>

#include "ara/per/read_accessor.h"

namespace ara::per {

class ReadAccessorImpl : public ReadAccessor {
public:
    // The in flag is added to whatever mode is given, and a failed opening is reported by the
    // state, not by an exception.
    ReadAccessorImpl(const std::string& path, OpenMode mode);

    std::streampos tell() override;
    // Does nothing once the end of the file was reached, until clear().
    void seek(std::streampos position) override;
    void seek(std::streamoff offset, SeekDirection direction) override;
    bool good() const override { return m_stream.good(); }
    bool eof() const override { return m_stream.eof(); }
    bool fail() const override { return m_stream.fail(); }
    bool bad() const override { return m_stream.bad(); }
    bool operator!() const override { return m_stream.fail(); }
    // Follows fail(), not good(): after a last word that ends with the file, good() is false but
    // this can still be true.
    explicit operator bool() const override { return !m_stream.fail(); }
    void clear() override { m_stream.clear(); }

    std::streamsize read(char* buffer, std::streamsize count) override;
    ReadAccessor& getline(std::string& line, char delimiter) override;
    ReadAccessor& operator>>(std::string& word) override;

private:
    void log(const char* operation) const;

    std::string m_path;
    std::ifstream m_stream;
};

} // namespace ara::per
