#include "mcap_writer.h"

#include <lz4frame.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "output.h"

namespace tofkern_cli::mcap {

namespace {

constexpr char kMagic[] = {'\x89', 'M', 'C', 'A', 'P', '0', '\r', '\n'};

enum Opcode : uint8_t {
  kHeader = 0x01,
  kFooter = 0x02,
  kSchema = 0x03,
  kChannel = 0x04,
  kMessage = 0x05,
  kChunk = 0x06,
  kMessageIndex = 0x07,
  kChunkIndex = 0x08,
  kStatistics = 0x0B,
  kSummaryOffset = 0x0E,
  kDataEnd = 0x0F,
};

// zstd's level 3 (its default) and LZ4's fast mode: a frame compresses in
// milliseconds beside the road's own time.
constexpr int kZstdLevel = 3;

void put_u8(std::string& out, uint8_t v) { out.push_back(static_cast<char>(v)); }
void put_u16(std::string& out, uint16_t v) {
  for (int b = 0; b < 2; ++b) out.push_back(static_cast<char>(v >> (8 * b)));
}
void put_u32(std::string& out, uint32_t v) {
  for (int b = 0; b < 4; ++b) out.push_back(static_cast<char>(v >> (8 * b)));
}
void put_u64(std::string& out, uint64_t v) {
  for (int b = 0; b < 8; ++b) out.push_back(static_cast<char>(v >> (8 * b)));
}
uint32_t length32(size_t bytes) {
  if (bytes > std::numeric_limits<uint32_t>::max()) throw ToolError("an MCAP field exceeds 4 GiB");
  return static_cast<uint32_t>(bytes);
}
void put_string(std::string& out, const std::string& s) {
  put_u32(out, length32(s.size()));
  out += s;
}
// A Map<uint16, uint64>: its byte length, then the pairs.
void put_map_u16_u64(std::string& out, const std::map<uint16_t, uint64_t>& map) {
  put_u32(out, length32(map.size() * 10));
  for (const auto& [key, value] : map) {
    put_u16(out, key);
    put_u64(out, value);
  }
}
// <opcode><uint64 content length><content>
std::string record(uint8_t opcode, const std::string& content) {
  std::string out;
  out.reserve(9 + content.size());
  put_u8(out, opcode);
  put_u64(out, content.size());
  out += content;
  return out;
}

uint32_t crc32_of(uint32_t crc, const char* data, size_t bytes) {
  // zlib takes at most 4 GiB - 1 at a time.
  while (bytes > 0) {
    const uInt step = static_cast<uInt>(std::min<size_t>(bytes, uInt{1} << 30));
    crc = static_cast<uint32_t>(::crc32(crc, reinterpret_cast<const Bytef*>(data), step));
    data += step;
    bytes -= step;
  }
  return crc;
}

std::string compress(Compression compression, const std::string& records) {
  std::string out;
  if (compression == Compression::zstd) {
    out.resize(ZSTD_compressBound(records.size()));
    const size_t size = ZSTD_compress(out.data(), out.size(), records.data(), records.size(), kZstdLevel);
    if (ZSTD_isError(size))
      throw ToolError(std::string("zstd cannot compress an MCAP chunk: ") + ZSTD_getErrorName(size));
    out.resize(size);
  } else {
    LZ4F_preferences_t preferences{};
    preferences.frameInfo.contentSize = records.size();  // lets a reader size its buffer
    out.resize(LZ4F_compressFrameBound(records.size(), &preferences));
    const size_t size = LZ4F_compressFrame(out.data(), out.size(), records.data(), records.size(), &preferences);
    if (LZ4F_isError(size))
      throw ToolError(std::string("LZ4 cannot compress an MCAP chunk: ") + LZ4F_getErrorName(size));
    out.resize(size);
  }
  return out;
}

}  // namespace

const char* compression_name(Compression compression) {
  switch (compression) {
    case Compression::zstd:
      return "zstd";
    case Compression::lz4:
      return "lz4";
    case Compression::none:
      break;
  }
  return "";
}

Writer::Writer(Sink sink, Options options) : sink_(std::move(sink)), options_(std::move(options)) {
  emit(std::string(kMagic, sizeof kMagic));
  std::string header;
  put_string(header, options_.profile);
  put_string(header, options_.library);
  emit(record(kHeader, header));
}

void Writer::emit(const std::string& bytes) {
  sink_(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  data_crc_ = crc32_of(data_crc_, bytes.data(), bytes.size());
  offset_ += bytes.size();
}

uint16_t Writer::add_schema(const std::string& name, const std::string& encoding, const std::string& data) {
  if (schemas_.size() >= 65535) throw ToolError("an MCAP file holds at most 65535 schemas");
  const uint16_t id = static_cast<uint16_t>(schemas_.size() + 1);
  std::string content;
  put_u16(content, id);
  put_string(content, name);
  put_string(content, encoding);
  put_string(content, data);  // uint32-length-prefixed bytes, as a string is
  schemas_.push_back(record(kSchema, content));
  emit(schemas_.back());
  return id;
}

uint16_t Writer::add_channel(uint16_t schema, const std::string& topic, const std::string& message_encoding,
                             const Metadata& metadata) {
  if (channels_.size() >= 65535) throw ToolError("an MCAP file holds at most 65535 channels");
  const uint16_t id = static_cast<uint16_t>(channels_.size() + 1);
  std::string content;
  put_u16(content, id);
  put_u16(content, schema);
  put_string(content, topic);
  put_string(content, message_encoding);
  std::string map;
  for (const auto& [key, value] : metadata) {
    put_string(map, key);
    put_string(map, value);
  }
  put_u32(content, length32(map.size()));
  content += map;
  channels_.push_back(record(kChannel, content));
  emit(channels_.back());
  return id;
}

void Chunk::add_message(uint16_t channel, uint32_t sequence, uint64_t log_time, uint64_t publish_time,
                        const uint8_t* data, size_t bytes) {
  if (!record_.empty()) throw std::logic_error("MCAP message after Chunk::seal()");
  const bool first = records_.empty();
  if (first || log_time < start_time_) start_time_ = log_time;
  if (first || log_time > end_time_) end_time_ = log_time;
  index_[channel].emplace_back(log_time, records_.size());
  ++counts_[channel];
  put_u8(records_, kMessage);
  put_u64(records_, 2 + 4 + 8 + 8 + bytes);
  put_u16(records_, channel);
  put_u32(records_, sequence);
  put_u64(records_, log_time);
  put_u64(records_, publish_time);
  records_.append(reinterpret_cast<const char*>(data), bytes);
}

void Chunk::seal(Compression compression) {
  if (!record_.empty() || records_.empty()) return;
  compression_ = compression;
  uncompressed_size_ = records_.size();
  const uint32_t crc = crc32_of(0, records_.data(), records_.size());
  std::string stored = compression == Compression::none ? std::move(records_) : compress(compression, records_);
  records_ = std::string();
  compressed_size_ = stored.size();
  const std::string name = compression_name(compression);
  const uint64_t content = 8 + 8 + 8 + 4 + 4 + name.size() + 8 + stored.size();
  record_.reserve(9 + content);
  put_u8(record_, kChunk);
  put_u64(record_, content);
  put_u64(record_, start_time_);
  put_u64(record_, end_time_);
  put_u64(record_, uncompressed_size_);
  put_u32(record_, crc);
  put_string(record_, name);
  put_u64(record_, stored.size());
  record_ += stored;
}

void Writer::write_chunk(Chunk& chunk) {
  if (finished_) throw std::logic_error("MCAP chunk after finish()");
  if (chunk.empty()) return;
  for (const auto& [channel, count] : chunk.counts_)
    if (channel == 0 || channel > channels_.size()) throw std::logic_error("MCAP message on an unknown channel");
  chunk.seal(options_.compression);
  ChunkIndex index{};
  index.start_time = chunk.start_time_;
  index.end_time = chunk.end_time_;
  index.offset = offset_;
  index.length = chunk.record_.size();
  index.compressed_size = chunk.compressed_size_;
  index.uncompressed_size = chunk.uncompressed_size_;
  index.compression = chunk.compression_;
  // The message indexes follow the chunk, one per channel by channel id,
  // in the same write: the file never ends between them.
  uint64_t at = offset_ + chunk.record_.size();
  const size_t chunk_bytes = chunk.record_.size();
  for (const auto& [channel, entries] : chunk.index_) {
    std::string body;
    put_u16(body, channel);
    put_u32(body, length32(entries.size() * 16));
    for (const auto& [time, where] : entries) {
      put_u64(body, time);
      put_u64(body, where);
    }
    const std::string message_index = record(kMessageIndex, body);
    index.index_offsets[channel] = at;
    at += message_index.size();
    chunk.record_ += message_index;
  }
  index.index_length = chunk.record_.size() - chunk_bytes;
  emit(chunk.record_);
  chunk.record_ = std::string();
  for (const auto& [channel, count] : chunk.counts_) {
    channel_counts_[channel] += count;
    messages_ += count;
  }
  if (chunks_.empty() || index.start_time < first_time_) first_time_ = index.start_time;
  if (chunks_.empty() || index.end_time > last_time_) last_time_ = index.end_time;
  chunks_.push_back(std::move(index));
}

void Writer::finish() {
  if (finished_) return;
  finished_ = true;
  std::string data_end;
  put_u32(data_end, data_crc_);
  emit(record(kDataEnd, data_end));

  // The summary, grouped by opcode, and where each group lies.
  const uint64_t summary_start = offset_;
  std::string summary, offsets;
  auto group = [&](uint8_t opcode, const std::vector<std::string>& records) {
    if (records.empty()) return;
    const uint64_t start = summary_start + summary.size();
    for (const std::string& r : records) summary += r;
    std::string content;
    put_u8(content, opcode);
    put_u64(content, start);
    put_u64(content, summary_start + summary.size() - start);
    offsets += record(kSummaryOffset, content);
  };
  group(kSchema, schemas_);
  group(kChannel, channels_);
  std::vector<std::string> chunk_indexes;
  for (const ChunkIndex& c : chunks_) {
    std::string content;
    put_u64(content, c.start_time);
    put_u64(content, c.end_time);
    put_u64(content, c.offset);
    put_u64(content, c.length);
    put_map_u16_u64(content, c.index_offsets);
    put_u64(content, c.index_length);
    put_string(content, compression_name(c.compression));
    put_u64(content, c.compressed_size);
    put_u64(content, c.uncompressed_size);
    chunk_indexes.push_back(record(kChunkIndex, content));
  }
  group(kChunkIndex, chunk_indexes);
  std::string statistics;
  put_u64(statistics, messages_);
  put_u16(statistics, static_cast<uint16_t>(schemas_.size()));
  put_u32(statistics, static_cast<uint32_t>(channels_.size()));
  put_u32(statistics, 0);  // attachments
  put_u32(statistics, 0);  // metadata
  put_u32(statistics, static_cast<uint32_t>(chunks_.size()));
  put_u64(statistics, messages_ ? first_time_ : 0);
  put_u64(statistics, messages_ ? last_time_ : 0);
  put_map_u16_u64(statistics, channel_counts_);
  group(kStatistics, {record(kStatistics, statistics)});

  const uint64_t summary_offset_start = summary_start + summary.size();
  // The footer's CRC runs from the summary's first byte through the footer's
  // summary_offset_start field.
  std::string footer;
  put_u8(footer, kFooter);
  put_u64(footer, 8 + 8 + 4);
  put_u64(footer, summary.empty() ? 0 : summary_start);
  put_u64(footer, offsets.empty() ? 0 : summary_offset_start);
  uint32_t crc = crc32_of(0, summary.data(), summary.size());
  crc = crc32_of(crc, offsets.data(), offsets.size());
  crc = crc32_of(crc, footer.data(), footer.size());
  put_u32(footer, crc);
  emit(summary + offsets + footer + std::string(kMagic, sizeof kMagic));
}

}  // namespace tofkern_cli::mcap
