/*
 * Waits for a socket to become readable, then reads once into a buffer shared by the reads of one
 * SharedReader and passes the bytes to a callback. read() starts the wait and readNow() does the
 * reading, going back to waiting if nothing was there. One call to read() delivers one result, so
 * the caller calls it again for more.
 */
#include "transport/shared_reader.hpp"

namespace quorell {

void SharedReader::read(asio::ip::tcp::socket& socket, Done done) {
  socket.async_wait(asio::ip::tcp::socket::wait_read,
                    [buffer = buffer_, &socket, done = std::move(done)](asio::error_code error) {
                      if (error) {
                        done(error, {});
                        return;
                      }
                      readNow(buffer, socket, done);
                    });
}

void SharedReader::readNow(const std::shared_ptr<Bytes>& buffer, asio::ip::tcp::socket& socket,
                           Done done) {
  // Allocated on the first read and then kept at kReadSize, so later reads reuse the memory.
  if (buffer->empty()) buffer->resize(kReadSize);
  asio::error_code error;
  const size_t size = socket.read_some(asio::buffer(*buffer), error);
  if (error == asio::error::would_block || error == asio::error::try_again) {
    // Readable was a false alarm (the bytes went to an earlier read): wait again.
    socket.async_wait(asio::ip::tcp::socket::wait_read,
                      [buffer, &socket, done = std::move(done)](asio::error_code waitError) {
                        if (waitError) {
                          done(waitError, {});
                          return;
                        }
                        readNow(buffer, socket, done);
                      });
    return;
  }
  // End of stream and other read errors also arrive here, with the error set. The view points into
  // the shared buffer, which the next read overwrites.
  done(error, ByteView(buffer->data(), size));
}

}  // namespace quorell
