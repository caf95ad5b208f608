// SPDX-License-Identifier: MIT
pragma solidity 0.8.30;

/// A smart wallet's receiving code, for an EOA to delegate to (EIP-7702): it keeps a record of
/// every deposit in its storage and logs it, as wallets that account for incoming funds do.
/// Accepting a payment costs it well over 50 000 gas (three new storage slots a deposit), and
/// well under 300 000.
contract Deposito {
    struct Registro {
        address remitente;
        uint64 momento;
        uint256 monto;
        bytes32 referencia;
    }

    // Its records start past the slots other wallet code used at the same address may have left.
    uint256[16] private reservado;
    Registro[] public registros;
    uint256 public total;

    event Recibido(address indexed remitente, uint256 monto, uint256 total);

    receive() external payable {
        registros.push(Registro(msg.sender, uint64(block.timestamp), msg.value, blockhash(block.number - 1)));
        total += msg.value;
        emit Recibido(msg.sender, msg.value, total);
    }
}
