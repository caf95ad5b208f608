// SPDX-License-Identifier: MIT
pragma solidity 0.8.30;

interface IConsumidor {
    function rawFulfillRandomWords(uint256 requestId, uint256[] calldata randomWords) external;
}

/// A VRF v2.5 coordinator stand-in that anyone drives: it hands out ids from a chosen start,
/// refuses requests when told to, reports a chosen configuration (`s_config`) and subscription
/// consumers, and delivers whatever word its caller picks, with the request's gas limit. As a
/// coordinator an attacker controls, it shows that the game trusts no word it did not ask for.
contract CoordinadorPrueba {
    struct Pedido {
        address consumidor;
        uint32 gas;
    }

    uint256 public siguienteId = 1;
    bool public rechazar;
    uint16 public minimoConfirmaciones;
    uint32 public maximoGas;
    mapping(uint256 => Pedido) public pedidos;
    mapping(uint256 => address[]) private consumidores;

    event Solicitado(uint256 id, address consumidor, uint16 confirmaciones, uint32 gas);

    struct RandomWordsRequest {
        bytes32 keyHash;
        uint256 subId;
        uint16 requestConfirmations;
        uint32 callbackGasLimit;
        uint32 numWords;
        bytes extraArgs;
    }

    constructor(uint16 minimo, uint32 maximo) {
        minimoConfirmaciones = minimo;
        maximoGas = maximo;
    }

    function configurar(uint16 minimo, uint32 maximo, bool rechazar_, uint256 siguiente) external {
        minimoConfirmaciones = minimo;
        maximoGas = maximo;
        rechazar = rechazar_;
        if (siguiente != 0) siguienteId = siguiente;
    }

    function addConsumer(uint256 subId, address consumidor) external {
        consumidores[subId].push(consumidor);
    }

    function getSubscription(uint256 subId)
        external
        view
        returns (uint96 balance, uint96 nativeBalance, uint64 reqCount, address owner, address[] memory consumers)
    {
        return (0, 1 ether, 0, address(this), consumidores[subId]);
    }

    function s_config()
        external
        view
        returns (uint16, uint32, bool, uint32, uint32, uint32, uint32, uint8, uint8)
    {
        return (minimoConfirmaciones, maximoGas, false, 0, 0, 0, 0, 0, 0);
    }

    function requestRandomWords(RandomWordsRequest calldata req) external returns (uint256 id) {
        require(!rechazar, "rechazado");
        require(req.requestConfirmations >= minimoConfirmaciones && req.callbackGasLimit <= maximoGas, "config");
        id = siguienteId++;
        pedidos[id] = Pedido(msg.sender, req.callbackGasLimit);
        emit Solicitado(id, msg.sender, req.requestConfirmations, req.callbackGasLimit);
    }

    /// Delivers `palabra` for request `id` to `consumidor` (any consumer, asked or not) with `gas`
    /// (0: the request's limit). Returns whether the callback completed.
    function entregar(address consumidor, uint256 id, uint256 palabra, uint32 gas) external returns (bool ok) {
        uint256[] memory palabras = new uint256[](1);
        palabras[0] = palabra;
        uint32 limite = gas != 0 ? gas : pedidos[id].gas;
        (ok, ) = consumidor.call{gas: limite}(abi.encodeCall(IConsumidor.rawFulfillRandomWords, (id, palabras)));
    }

    /// Calls the game as this coordinator (e.g. to try to repoint it).
    function llamar(address destino, bytes calldata datos) external returns (bool ok, bytes memory salida) {
        (ok, salida) = destino.call(datos);
    }
}
