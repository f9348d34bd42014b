// The client host. For now it shows the log writer and the matrix arithmetic at work.
#include "Common/Log/Log.hpp"
#include "Common/TransformTypeMatrix.hpp"

#include <iostream>

namespace VXR::Tools::Client {

void Run()
{
    using ImagePipeline::TransformTypeMatrix;

    Log::s_PrintLevel = EnumLogLevel::Info;
    Log(EnumLogLevel::Info) << "Mapping points through a 1920x1080 to 1280x720 scaling" << std::endl;

    TransformTypeMatrix scale;
    scale.Set(1280.0 / 1920.0, 0, 0, 720.0 / 1080.0, 0, 0);
    const TransformTypeMatrix matrix = scale.Translate(-960, -540);
    std::cout << "matrix (translate by (-960, -540), then scale by 2/3):\n" << matrix;

    const TransformTypeMatrix inverse = matrix.GetInverse();
    std::cout << "inverse:\n" << inverse;

    for (const Coordinate::Cartesian2D p : {Coordinate::Cartesian2D{960, 540}, {0, 0}, {1920, 1080}, {0.1, 0.2}}) {
        const auto q = matrix * p;
        const auto back = inverse * q;
        Log(EnumLogLevel::Info) << "(" << p.x << ", " << p.y << ") -> (" << q.x << ", " << q.y << ") -> back ("
                                << back.x << ", " << back.y << ")" << std::endl;
    }

    try {
        TransformTypeMatrix singular;
        (void)singular.GetInverse();
    } catch (const std::exception& e) {
        Log(EnumLogLevel::Error) << "Inverting the zero matrix: " << e.what() << std::endl;
    }
}

} // namespace VXR::Tools::Client

int main()
{
    VXR::Tools::Client::Run();
    return 0;
}
