#include "VXR/Network/StreamConnection.hpp"

#include "Common/Log/Log.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <array>

namespace VXR::Network {

StreamConnection::StreamConnection(PacketManager& packets, Socket socket, ByteCounter bytesInUse, ClosedCallback onClosed)
    : m_Packets(packets), m_Socket(std::move(socket)), m_BytesInUse(std::move(bytesInUse)),
      m_OnRelease([counter = m_BytesInUse](std::uint32_t size) {
          if (counter) {
              *counter -= size;
          }
      }),
      m_OnClosed(std::move(onClosed))
{}

StreamConnection::~StreamConnection() = default;

std::shared_ptr<StreamConnection> StreamConnection::Self()
{
    return std::static_pointer_cast<StreamConnection>(shared_from_this());
}

void StreamConnection::Start()
{
    boost::asio::post(m_Socket.get_executor(), [self = Self()] { self->ReadHeader(); });
}

bool StreamConnection::IsConnected() const
{
    return !m_Closed && m_Socket.is_open();
}

void StreamConnection::Close()
{
    boost::asio::post(m_Socket.get_executor(), [self = Self()] { self->CloseNow(); });
}

void StreamConnection::CloseNow()
{
    if (m_Closed) {
        return;
    }
    m_Closed = true;
    boost::system::error_code ignored;
    m_Socket.shutdown(Socket::shutdown_both, ignored);
    m_Socket.close(ignored);
    m_Packet.reset();
    m_Outgoing.clear();
    if (m_OnClosed) {
        m_OnClosed(*this);
    }
}

void StreamConnection::ReadHeader()
{
    if (m_Closed) {
        return;
    }
    boost::asio::async_read(m_Socket, boost::asio::buffer(&m_Header, sizeof(m_Header)),
        [self = Self()](const boost::system::error_code& error, std::size_t) {
            if (error) {
                if (error != boost::asio::error::eof && error != boost::asio::error::operation_aborted) {
                    Log(EnumLogLevel::Info) << "Connection read failed: " << error.message() << std::endl;
                }
                self->CloseNow();
                return;
            }
            self->OnHeader();
        });
}

void StreamConnection::OnHeader()
{
    bool sizeMatches = false;
    std::uint32_t expected = 0;
    const bool known = m_Packets.WithPacketTypeHandler(m_Header.packetTypeID, [&](PacketTypeHandlerBase& handler) {
        expected = handler.GetPacketSize();
        sizeMatches = expected == m_Header.size;
        if (sizeMatches) {
            m_Packet = handler.InstantiatePacketType(m_OnRelease);
            if (m_BytesInUse) {
                *m_BytesInUse += expected;
            }
        }
    });
    if (!known) {
        Log(EnumLogLevel::Error) << "Refused packet of unknown type: '" << m_Header.packetTypeID
                                 << "', closing the connection" << std::endl;
        CloseNow();
        return;
    }
    if (!sizeMatches) {
        Log(EnumLogLevel::Error) << "Refused packet of type: '" << m_Header.packetTypeID << "' whose size "
                                 << m_Header.size << " is not " << expected << ", closing the connection" << std::endl;
        CloseNow();
        return;
    }
    boost::asio::async_read(m_Socket, boost::asio::buffer(m_Packet.get(), m_Header.size),
        [self = Self()](const boost::system::error_code& error, std::size_t) {
            if (error) {
                if (error != boost::asio::error::operation_aborted) {
                    Log(EnumLogLevel::Info) << "Connection closed inside a packet: " << error.message() << std::endl;
                }
                self->CloseNow();
                return;
            }
            self->OnBody();
        });
}

void StreamConnection::OnBody()
{
    std::shared_ptr<void> packet = std::move(m_Packet);
    try {
        const bool known = m_Packets.WithPacketTypeHandler(m_Header.packetTypeID,
            [&](PacketTypeHandlerBase& handler) { handler.HandlePacket(shared_from_this(), m_Header, packet); });
        if (!known) {
            Log(EnumLogLevel::Verbose) << "Dropped packet of type: '" << m_Header.packetTypeID
                                       << "', unregistered while it was read" << std::endl;
        }
    } catch (const std::exception& e) {
        Log(EnumLogLevel::Error) << "Refused packet: " << e.what() << ", closing the connection" << std::endl;
        CloseNow();
        return;
    }
    ReadHeader();
}

void StreamConnection::Send(const PacketHeader& header, std::shared_ptr<const void> packet)
{
    boost::asio::post(m_Socket.get_executor(), [self = Self(), header, packet = std::move(packet)]() mutable {
        if (self->m_Closed) {
            return;
        }
        self->m_Outgoing.push_back({header, std::move(packet)});
        if (self->m_Outgoing.size() == 1) {
            self->WriteNext();
        }
    });
}

void StreamConnection::WriteNext()
{
    const Outgoing& next = m_Outgoing.front();
    const std::array<boost::asio::const_buffer, 2> buffers = {
        boost::asio::buffer(&next.header, sizeof(next.header)),
        boost::asio::buffer(next.packet.get(), next.header.size),
    };
    boost::asio::async_write(m_Socket, buffers, [self = Self()](const boost::system::error_code& error, std::size_t) {
        if (error) {
            if (error != boost::asio::error::operation_aborted) {
                Log(EnumLogLevel::Info) << "Connection write failed: " << error.message() << std::endl;
            }
            self->CloseNow();
            return;
        }
        self->m_Outgoing.pop_front();
        if (!self->m_Outgoing.empty()) {
            self->WriteNext();
        }
    });
}

} // namespace VXR::Network
